// Checks and names that many tests share: what an extracted file must
// hold, the sum that checksums are taken from, the program's diagnostic
// lines, and test names from case descriptions.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/run_orb.hpp"

namespace orbtest {

// The sum of the bytes, each taken as 0 to 255 (the checksums keep its
// low 16 bits).
unsigned byte_sum(const Bytes& data);

// A diagnostic line as the program writes it: "  ORB: " and the message.
std::string diagnostic(const std::string& message);

// The diagnostic of a stored checksum that the decoded bytes do not match.
std::string checksum_error(unsigned expected, unsigned actual);

// The headings of the listing of named files and of a library's members,
// and the legend shown before an entry's text.
inline const std::string file_table_head =
    "\r\n File Name    Length  Method    Date\r\n============  ======  ========  ========";
inline const std::string member_table_head =
    "\r\n\r\nmember name   length  method    date\r\n------------  ------  --------  --------";
inline const std::string legend = "  [^c=quit ^x=next file ^z=eof]";

// An extracted file holds the data, then 0x1A up to a 128-byte record;
// a null file (none was written) fails.
::testing::AssertionResult holds_data(const Bytes& file, const Bytes& data);
::testing::AssertionResult holds_data(const Bytes* file, const Bytes& data);

// A test name from any text: every character but letters and digits
// becomes '_'.
std::string test_name_of(std::string text);

// Test names from each case's description, its `what`.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    return test_name_of(info.param.what);
}

}  // namespace orbtest
