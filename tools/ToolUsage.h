#pragma once

#include <cstdio>
#include <cstring>

// Every tool answers "--help" (or "-h") with its usage on standard output, before it starts any
// work; the caller then exits with 0.
inline bool printedUsage(int argc, char** argv, const char* usage)
{
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--help") == 0 || std::strcmp(argv[index], "-h") == 0) {
            std::printf("usage: %s\n", usage);
            return true;
        }
    }
    return false;
}
