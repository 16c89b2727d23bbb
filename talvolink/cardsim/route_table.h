// The check of a route table: the virtual card's and SAM's handlers by
// instruction byte, a plain array whose size the compiler counts. A row
// removed leaves no slot (the instruction is refused as unknown); a route
// has no default (a slot without its row does not build), and an
// instruction routed twice fails the build.
#pragma once

#include <cstddef>

namespace talvolink::sim {

template <typename Route, std::size_t N>
constexpr bool instructions_distinct(const Route (&routes)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (routes[i].ins == routes[j].ins)
                return false;
    return true;
}

}  // namespace talvolink::sim
