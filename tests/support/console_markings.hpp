// Every way the console scan can mark a block, so that the tests of the
// block path hold for each of them on any machine.
#pragma once

#include <gtest/gtest.h>

#include "term/console_scan.hpp"

namespace orbtest {

inline constexpr orb::ConsoleMarking console_markings[] = {
    orb::ConsoleMarking::widest, orb::ConsoleMarking::common_vectors, orb::ConsoleMarking::bytewise};

inline const char* marking_name(orb::ConsoleMarking marking)
{
    switch (marking) {
    case orb::ConsoleMarking::widest:
        return "widest vectors";
    case orb::ConsoleMarking::common_vectors:
        return "common vectors";
    case orb::ConsoleMarking::bytewise:
        return "byte by byte";
    }
    return "?";
}

// Runs `check` once with each marking, named in its failures; the widest
// is set again afterwards.
template <class Check>
void for_each_marking(Check check)
{
    for (orb::ConsoleMarking marking : console_markings) {
        SCOPED_TRACE(marking_name(marking));
        orb::console_marking = marking;
        check();
        if (::testing::Test::HasFailure()) break;
    }
    orb::console_marking = orb::ConsoleMarking::widest;
}

}  // namespace orbtest
