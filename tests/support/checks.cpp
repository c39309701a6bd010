/*
 * Builds expected diagnostic texts and test names, and checks an extracted file's length, then
 * data, then fill, reporting the first failure.
 */
#include "support/checks.hpp"

#include <cctype>
#include <cstdio>

namespace orbtest {

unsigned byte_sum(const Bytes& data)
{
    unsigned sum = 0;
    // Where char is signed, bytes from 0x80 up would otherwise lower the sum.
    for (char c : data) sum += static_cast<unsigned char>(c);
    return sum;
}

std::string diagnostic(const std::string& message)
{
    return "  ORB: " + message;
}

std::string checksum_error(unsigned expected, unsigned actual)
{
    char text[64];
    // Four digits is a minimum: a sum over 0xFFFF prints longer unless the caller masks it.
    std::snprintf(text, sizeof text, "checksum error: expected: %04xh actual: %04xh", expected, actual);
    return diagnostic(text);
}

::testing::AssertionResult holds_data(const Bytes& file, const Bytes& data)
{
    // Rounds up: 129 bytes make 2 records, 128 make 1, and empty data needs an empty file.
    std::size_t records = (data.size() + 127) / 128;
    if (file.size() != records * 128)
        return ::testing::AssertionFailure()
               << "length " << file.size() << " for " << data.size() << " data bytes";
    if (file.compare(0, data.size(), data) != 0) {
        std::size_t at = 0;
        while (at < data.size() && file[at] == data[at]) ++at;
        return ::testing::AssertionFailure() << "data differ from byte " << at;
    }
    // At most 127 bytes remain here; with none, the search finds nothing and the check passes.
    if (file.find_first_not_of('\x1A', data.size()) != Bytes::npos)
        return ::testing::AssertionFailure() << "fill is not all 0x1A";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds_data(const Bytes* file, const Bytes& data)
{
    if (file == nullptr) return ::testing::AssertionFailure() << "no such file";
    return holds_data(*file, data);
}

std::string test_name_of(std::string text)
{
    // The cast matters because std::isalnum is undefined for negative values other than EOF.
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}

}  // namespace orbtest
