#pragma once
// Restarting and switching off the machine.
class Power {
public:
    // Restarts the machine. On the real machine it does not return.
    static void Reboot();
    // Switches the machine off. When it stays on, clears the screen in the
    // current colours and returns.
    static void Shutdown();
};
