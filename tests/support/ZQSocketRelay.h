#pragma once
// A byte pipe between a program's standard input and output and a Unix socket, so that a test can
// speak a wire protocol byte for byte through a program that a server admits (a sealed build),
// reading what the server sends and deciding what to write next.

#include <filesystem>

namespace ZQTest {

// Connects to the socket at `path`, then copies standard input to it and what it sends to standard
// output, unchanged, until the server ends the connection (the end of standard input only ends that
// direction). Nothing is written to the socket but what arrives on standard input. Returns the exit
// status for the program: 0 once the server has closed, 1 when the socket cannot be reached.
int relaySocket(const std::filesystem::path& path);

}  // namespace ZQTest
