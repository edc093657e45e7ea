// The GSM 7-bit default alphabet and its extension table (3GPP TS 23.038,
// 6.2.1), septet packing, UCS2 and hex.
#include "sim/modem/sms/gsm_alphabet.h"

namespace hwsim {
namespace gsm {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char ESCAPE = 0x1B;  // the next septet is from the extension table
constexpr int SEPTET_BITS = 7;

// The default alphabet, by septet.
constexpr char32_t DEFAULT_TABLE[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,  // @ £ $ ¥ è é ù ì
    0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,  // ò Ç LF Ø ø CR Å å
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,  // Δ _ Φ Γ Λ Ω Π Ψ
    0x03A3, 0x0398, 0x039E, 0x00A0, 0x00C6, 0x00E6, 0x00DF, 0x00C9,  // Σ Θ Ξ (ESC) Æ æ ß É
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,  // space ! " # ¤ % & '
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // ¡ A ..
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,  // .. Z Ä Ö Ñ Ü §
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // ¿ a ..
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,  // .. z ä ö ñ ü à
};

// The extension table: the septet after ESC, and its character.
struct Extension {
  char septet;
  char32_t code_point;
};
const Extension EXTENSION_TABLE[] = {
    {0x0A, 0x000C},  // form feed
    {0x14, 0x005E},  // ^
    {0x28, 0x007B},  // {
    {0x29, 0x007D},  // }
    {0x2F, 0x005C},  // backslash
    {0x3C, 0x005B},  // [
    {0x3D, 0x007E},  // ~
    {0x3E, 0x005D},  // ]
    {0x40, 0x007C},  // |
    {0x65, 0x20AC},  // €
};

bool surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Calls each(c) for every code point of a UTF-8 text, without building the
// decoded text; a malformed sequence gives U+FFFD.
template <typename Each>
void for_each_code_point(const std::string& text, Each each) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t c;
    if (lead < 0x80) {
      extra = 0, c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07;
    } else {
      each(REPLACEMENT);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra) && i + j < text.size(); ++j) {
      unsigned char next = static_cast<unsigned char>(text[i + j]);
      if ((next & 0xC0) != 0x80) break;
      c = (c << 6) | (next & 0x3F);
    }
    // Short, overlong, surrogate or beyond U+10FFFF: one replacement for
    // what was taken.
    static const char32_t SMALLEST[] = {0, 0x80, 0x800, 0x10000};
    if (j != static_cast<size_t>(extra) + 1 || c < SMALLEST[extra] || surrogate(c) || c > 0x10FFFF) {
      each(REPLACEMENT);
      i += j;
      continue;
    }
    each(c);
    i += j;
  }
}

// The septets of a character in either table: none, one, or ESC and one.
struct CharacterSeptets {
  uint8_t count = 0;
  char codes[2] = {};
};

// Every character of the default table lies below the Cyrillic block; of the
// extension table only the euro sign lies beyond.
constexpr char32_t TABLE_SPAN = 0x0400;
constexpr bool default_table_below_span() {
  for (char32_t c : DEFAULT_TABLE) {
    if (c >= TABLE_SPAN) return false;
  }
  return true;
}
static_assert(default_table_below_span(), "the flat table must hold the whole default table");

// The septets of each character below TABLE_SPAN, looked up once: a flat
// table, since a message's coding looks up every character of it.
const CharacterSeptets* septets_below_span() {
  // Never destroyed: the module's thread may still code a message while the
  // process exits.
  static const CharacterSeptets* table = [] {
    auto* t = new CharacterSeptets[TABLE_SPAN];
    for (int s = 0; s < 128; ++s) {
      if (s != ESCAPE) t[DEFAULT_TABLE[s]] = {1, {static_cast<char>(s), 0}};
    }
    for (const Extension& e : EXTENSION_TABLE) {
      if (e.code_point < TABLE_SPAN) t[e.code_point] = {2, {ESCAPE, e.septet}};
    }
    return t;
  }();
  return table;
}

CharacterSeptets septets_of(char32_t c) {
  if (c < TABLE_SPAN) return septets_below_span()[c];
  for (const Extension& e : EXTENSION_TABLE) {
    if (e.code_point == c) return {2, {ESCAPE, e.septet}};
  }
  return {};
}

}  // namespace

std::u32string utf8_decode(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_code_point(text, [&out](char32_t c) { out += c; });
  return out;
}

std::string utf8_encode(const std::u32string& code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    if (surrogate(c) || c > 0x10FFFF) c = REPLACEMENT;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string utf8_clean(const std::string& text) { return utf8_encode(utf8_decode(text)); }

bool to_septets(const std::string& utf8, std::string& septets) {
  septets.clear();
  bool known = true;
  for_each_code_point(utf8, [&](char32_t c) {
    if (!known) return;
    CharacterSeptets found = septets_of(c);
    if (found.count == 0) {
      known = false;
      return;
    }
    septets.append(found.codes, found.count);
  });
  return known;
}

int septet_count(const std::string& utf8) {
  int count = 0;
  for_each_code_point(utf8, [&count](char32_t c) {
    if (count < 0) return;
    CharacterSeptets found = septets_of(c);
    count = found.count == 0 ? -1 : count + found.count;
  });
  return count;
}

int septet_count(char32_t c) {
  CharacterSeptets found = septets_of(c);
  return found.count == 0 ? -1 : found.count;
}

std::string from_septets(const std::string& septets) {
  std::u32string out;
  out.reserve(septets.size());
  for (size_t i = 0; i < septets.size(); ++i) {
    int s = septets[i] & 0x7F;
    if (s != ESCAPE) {
      out += DEFAULT_TABLE[s];
      continue;
    }
    if (i + 1 == septets.size()) {
      out += U' ';  // an escape with nothing after it
      break;
    }
    int next = septets[++i] & 0x7F;
    char32_t c = next == ESCAPE ? U' ' : DEFAULT_TABLE[next];
    for (const Extension& e : EXTENSION_TABLE) {
      if (e.septet == next) c = e.code_point;
    }
    out += c;
  }
  return utf8_encode(out);
}

std::string pack_septets(const std::string& septets, int fill_bits) {
  std::string out;
  unsigned accumulator = 0;
  int bits = fill_bits;
  for (char s : septets) {
    accumulator |= static_cast<unsigned>(s & 0x7F) << bits;
    bits += SEPTET_BITS;
    while (bits >= 8) {
      out += static_cast<char>(accumulator & 0xFF);
      accumulator >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out += static_cast<char>(accumulator & 0xFF);
  return out;
}

std::string unpack_septets(const std::string& octets, size_t count, int fill_bits) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    size_t bit = static_cast<size_t>(fill_bits) + i * SEPTET_BITS;
    size_t byte = bit / 8;
    if (byte >= octets.size()) break;
    unsigned value = static_cast<unsigned char>(octets[byte]);
    if (byte + 1 < octets.size()) value |= static_cast<unsigned>(static_cast<unsigned char>(octets[byte + 1])) << 8;
    else if (bit % 8 + SEPTET_BITS > 8) break;  // the septet's high bits are missing
    out += static_cast<char>((value >> (bit % 8)) & 0x7F);
  }
  return out;
}

std::string to_ucs2(const std::string& utf8) {
  std::string out;
  auto unit = [&out](char32_t u) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  };
  for (char32_t c : utf8_decode(utf8)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

std::string from_ucs2(const std::string& octets) {
  std::u32string out;
  size_t units = octets.size() / 2;
  out.reserve(units + 1);
  auto unit = [&octets](size_t i) {
    return static_cast<char32_t>((static_cast<unsigned char>(octets[2 * i]) << 8) |
                                 static_cast<unsigned char>(octets[2 * i + 1]));
  };
  for (size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (surrogate(c)) {
      c = REPLACEMENT;
    }
    out += c;
  }
  if (octets.size() % 2) out += REPLACEMENT;
  return utf8_encode(out);
}

size_t ucs2_units(const std::string& utf8) {
  size_t units = 0;
  for_each_code_point(utf8, [&units](char32_t c) { units += ucs2_units(c); });
  return units;
}

size_t ucs2_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }

std::string to_hex(const std::string& octets) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (char c : octets) {
    unsigned char b = static_cast<unsigned char>(c);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0x0F];
  }
  return out;
}

bool from_hex(const std::string& hex, std::string& octets) {
  octets.clear();
  if (hex.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    octets += static_cast<char>(high << 4 | low);
  }
  return true;
}

std::string to_ira(const std::string& utf8) {
  std::string out;
  for (char32_t c : utf8_decode(utf8)) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace gsm
}  // namespace hwsim
