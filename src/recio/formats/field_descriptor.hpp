// One field descriptor of the format notation, as the parser (format.cpp)
// read it.
#pragma once

namespace recio {

// One field descriptor: I, F, E or A with its width and decimals.
struct field_descriptor {
    char kind;         // 'I', 'F', 'E' or 'A'
    int width;         // w >= 1
    int decimals = 0;  // d for F and E, 0 otherwise
};

}  // namespace recio
