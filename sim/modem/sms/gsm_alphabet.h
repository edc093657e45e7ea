// The character sets of short messages: the GSM 7-bit default alphabet with
// its extension table, its packing into octets, UCS2 (UTF-16, big-endian),
// and the hex form that PDU mode and the "HEX"/"UCS2" character sets use.
// Texts outside this file are UTF-8. Pure functions, no state.
#pragma once

#include <cstdint>
#include <string>

namespace hwsim {
namespace gsm {

// Code points of a UTF-8 text; a malformed sequence gives U+FFFD.
std::u32string utf8_decode(const std::string& text);
std::string utf8_encode(const std::u32string& code_points);
// The text with every malformed sequence replaced by U+FFFD.
std::string utf8_clean(const std::string& text);

// Septets (one 7-bit code a byte) of a text, with the escape 0x1B before
// each character of the extension table. False when a character is in
// neither table.
bool to_septets(const std::string& utf8, std::string& septets);
// How many septets the text takes; -1 when it does not fit the alphabet.
int septet_count(const std::string& utf8);
// How many septets one character takes (1, or 2 from the extension table);
// -1 when it is in neither table.
int septet_count(char32_t c);
// The text of septets. An escape before a code the extension table does
// not hold shows the default table's character, as receivers must.
std::string from_septets(const std::string& septets);

// Septets packed into octets, least significant bit first, after fill_bits
// zero bits (the padding that brings a user data header to a septet
// boundary).
std::string pack_septets(const std::string& septets, int fill_bits = 0);
// count septets from packed octets after fill_bits; fewer when the octets
// run out.
std::string unpack_septets(const std::string& octets, size_t count, int fill_bits = 0);

// UTF-16 big-endian. Characters beyond the basic plane take surrogate pairs;
// an unpaired surrogate or an odd last byte decodes as U+FFFD.
std::string to_ucs2(const std::string& utf8);
std::string from_ucs2(const std::string& octets);
// Characters of UCS2 the text takes (a surrogate pair counts two).
size_t ucs2_units(const std::string& utf8);
size_t ucs2_units(char32_t c);

// Octets as upper-case hex, and back; false for an odd length or a
// character that is not a hex digit.
std::string to_hex(const std::string& octets);
bool from_hex(const std::string& hex, std::string& octets);

// ITU-T T.50 (IRA, the default character set of the AT interface): the
// ASCII characters pass, any other becomes '?'.
std::string to_ira(const std::string& utf8);

}  // namespace gsm
}  // namespace hwsim
