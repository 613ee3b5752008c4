#pragma once
// The platform's log lines, kept for a test to look at while the object
// lives; the log sink that was installed before comes back afterwards.
#include "platform/Services.h"
#include <string>
#include <vector>

class CapturedLog final : public LogSink {
public:
    CapturedLog()
        : m_saved(Platform::Services().Log)
    {
        PlatformServices services = Platform::Services();
        services.Log = this;
        Platform::Install(services);
    }
    ~CapturedLog() override
    {
        PlatformServices services = Platform::Services();
        if (services.Log == this) {
            services.Log = m_saved;
            Platform::Install(services);
        }
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    void WriteLine(StringView line) override { Lines.emplace_back(line.Characters(), line.Length()); }

    std::vector<std::string> Lines;

private:
    LogSink* m_saved;
};
