#pragma once
// COM1 as a write-only log: start-up progress and the final fault or panic
// text, so that a machine without a screen (qemu -serial stdio) shows why
// it stopped.
namespace Serial {

void Initialize();
void Write(const char* text);

}
