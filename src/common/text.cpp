/*
 * Rewrites a NUL-terminated string in place, its length unchanged unless a byte is 0x80.
 */
#include "common/text.hpp"

namespace orb {

void to_upper_7bit(char* chars)
{
    for (; *chars != '\0'; ++chars) {
        unsigned char c = static_cast<unsigned char>(*chars);
        // Tested before the mask: 0xE1 is left alone here and ends as 0x61, lower case.
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - ('a' - 'A'));
        *chars = static_cast<char>(c & 0x7F);
    }
}

}  // namespace orb
