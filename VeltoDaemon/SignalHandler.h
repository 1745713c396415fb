#pragma once

// Ends the daemon's run: stops the main thread's run loop, whichever thread the signal
// arrives on. Only async-signal-safe work happens here.
void SignalHandler(int signalNumber);

// Installs SignalHandler for SIGINT; every other signal keeps its default action.
bool InstallSignalHandler();
