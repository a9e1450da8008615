// A file descriptor that closes with its owner: the run's setup and the
// template's copy open many, and every way out must close them.
#pragma once
#include <unistd.h>

struct Descriptor {
    int Value = -1;
    Descriptor() = default;
    explicit Descriptor(int value) : Value(value) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Close()
    {
        if (Value >= 0)
            close(Value);
        Value = -1;
    }
};
