#pragma once
// Boots the kernel on a HostMachine with a scripted keyboard and reads the
// in-memory screen afterwards. The run ends when the script runs out: the
// line read then fails, and the top-level handler writes its two lines,
// which Screen() leaves out.
#include "kernel/Kernel.h"
#include "platform/Directory.h"
#include "platform/host/HostMachine.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

// A disk of zeroes: a block device without partitions.
class BlankDisk : public BlockDevice {
public:
    explicit BlankDisk(uint64_t sectors = 2048)
        : m_sectors(sectors)
    {
    }
    uint32_t SectorSize() const override { return 512; }
    uint64_t SectorCount() const override { return m_sectors; }
    ErrorOr<void> Read(uint64_t, uint32_t count, uint8_t* buffer) override
    {
        std::memset(buffer, 0, size_t(count) * 512);
        return {};
    }
    ErrorOr<void> Write(uint64_t, uint32_t, const uint8_t*) override { return {}; }

private:
    uint64_t m_sectors;
};

inline const std::vector<std::string> StartupRows = {
    "Tarrowin Cosmos Edition Runned Successfully.",
    "",
    "                ___                        _",
    "               / _ \\   _  _   ___   _ _   | |  ___  __ __ __",
    "              | (_) | | || | / -_) | ' \\  | | / _ \\ \\ V  V /",
    "               \\__\\_\\  \\_,_| \\___| |_||_| |_| \\___/  \\_/\\_/",
    "",
    "            Version: 1.6.1",
    "",
    "Important: This Is Not Affilated With Microsoft",
};

inline const std::vector<std::string> MenuRows = {
    "Please Choose A Option To Boot:",
    "Normal/Standard (Type 'S')",
    "Limited Access/NFM (Type 'LA')",
    "Unconstrained Typing Mode (Reboot is Only Command) (Type 'FreeType')",
};

// Lines as the 80-column screen shows them: a longer line wraps onto the
// next row, a line that fills its last row exactly leaves an empty row
// before the next (the cursor has moved on when the line end comes), and a
// row's trailing blanks are not kept.
inline std::vector<std::string> Wrapped(const std::vector<std::string>& lines)
{
    std::vector<std::string> rows;
    for (auto& line : lines) {
        size_t start = 0;
        do {
            std::string row = line.substr(start, 80);
            row.erase(row.find_last_not_of(' ') + 1);
            rows.push_back(row);
            start += 80;
        } while (start < line.size());
        if (!line.empty() && line.size() % 80 == 0)
            rows.push_back("");
    }
    return rows;
}

inline const std::vector<std::string> VersionRows = {
    "Tarrowin Version 1.6.1 Public Alpha Release",
    "Made Using COSMOS User Kit Latest Version",
    "",
    "Started Development On 15.09.2023 (Probably)",
    "Not Affilated With Microsoft",
    "",
};

inline const std::string NotFound = "Command Not Found, type 'help' for a list of commands.";

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VFSManager::ResetForTesting();
        Directory::SetCurrentDirectory("");
        machine.DiskList.push_back(&disk);
    }
    void TearDown() override { VFSManager::ResetForTesting(); }

    void Type(const std::vector<std::string>& lines)
    {
        for (auto& line : lines)
            machine.Keys.TypeLine(line);
    }

    // Types the lines and runs the kernel until they are used up.
    void Boot(const std::vector<std::string>& lines)
    {
        Type(lines);
        Kernel kernel;
        kernel.Start();
    }

    // Every row written (the screen's and those that scrolled off), without
    // the handler lines that end a run.
    std::vector<std::string> Screen() const
    {
        static const std::string handler = "Exception occurred while running kernel:";
        auto rows = machine.Transcript();
        if (rows.size() >= 2 && rows.back() == "Exception: End of input."
            && rows[rows.size() - 2].size() >= handler.size()
            && rows[rows.size() - 2].compare(rows[rows.size() - 2].size() - handler.size(), handler.size(), handler) == 0) {
            // The handler writes at the cursor, which may stand after a prompt.
            std::string before = rows[rows.size() - 2].substr(0, rows[rows.size() - 2].size() - handler.size());
            before.erase(before.find_last_not_of(' ') + 1);
            rows.resize(rows.size() - 2);
            if (!before.empty())
                rows.push_back(before);
        }
        return rows;
    }

    // The rows from `first` on.
    std::vector<std::string> ScreenFrom(size_t first) const
    {
        auto rows = Screen();
        if (first >= rows.size())
            return {};
        return { rows.begin() + long(first), rows.end() };
    }

    HostMachine machine;
    BlankDisk disk;
};
