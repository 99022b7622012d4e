/*
 * Converts between wide text and UTF-8 or UTF-16LE bytes, trims and compares strings, and formats
 * status codes. ForEachCodePoint turns wide input into code points, and AppendUtf8 or AppendWide
 * writes them out. So every conversion shares one rule: unpaired surrogates and values past
 * U+10FFFF become U+FFFD, and none fails. The sizeof(wchar_t) branches let the same code serve
 * 2-byte UTF-16 units and 4-byte code points.
 */
#include "base/text.h"

#include <cstdio>
#include <cwctype>

namespace vellmora {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Chooses the 1- to 4-byte form by range. For U+00E9, 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F
// is 0x29, giving 0xA9: the bytes C3 A9.
void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Code points of wide text: surrogate pairs are joined, lone surrogates and values beyond
// Unicode become the replacement character.
template <typename Visit>
void ForEachCodePoint(const std::wstring& text, Visit visit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = static_cast<char32_t>(text[i]);
    if (IsHighSurrogate(unit) && i + 1 < text.size() &&
        IsLowSurrogate(static_cast<char32_t>(text[i + 1]))) {
      char32_t low = static_cast<char32_t>(text[++i]);
      // Joins a surrogate pair into one code point. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The index is advanced past the low unit so it is not visited again.
      visit(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit) || unit > 0x10FFFF) {
      visit(kReplacement);
    } else {
      visit(unit);
    }
  }
}

void AppendWide(std::wstring& out, char32_t code_point) {
  if constexpr (sizeof(wchar_t) == 2) {
    // On 2-byte wchar_t, a code point above 0xFFFF is split into a pair. 0x1F600 - 0x10000 =
    // 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and the low 10 bits 0x200 give DE00.
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(code_point));
}

// Only A to Z are shifted, so non-ASCII letters compare by exact value.
wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

}  // namespace

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t code_point) { AppendUtf8(out, code_point); });
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte's top bits: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4.
    // Continuation bytes 0x80 to 0xBF, and leads 0xF8 and above, give 0.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
               : (lead >> 3) == 0x1E ? 4 : 0;
    // A bad lead byte, or a sequence cut off by the end of the text, becomes one U+FFFD. The walk
    // then advances a single byte.
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
      AppendWide(out, kReplacement);
      ++i;
      continue;
    }
    // The mask keeps only the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t code_point = length == 1 ? lead : lead & (0xFF >> (length + 1));
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (!valid || IsHighSurrogate(code_point) || IsLowSurrogate(code_point) ||
        code_point > 0x10FFFF) {
      AppendWide(out, kReplacement);
      // Only one byte is consumed, so the following bytes are read again as possible leads. A
      // valid ASCII byte after a broken sequence is therefore kept.
      ++i;
      continue;
    }
    AppendWide(out, code_point);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::wstring WidenBytes(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  // The cast goes through unsigned char, so bytes 0x80 to 0xFF become units 0x0080 to 0x00FF
  // instead of sign-extended values.
  for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string NarrowToLowBytes(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  // Everything above the low 8 bits is dropped, so units above 0xFF do not survive.
  for (wchar_t c : text) out.push_back(static_cast<char>(static_cast<std::uint32_t>(c) & 0xFF));
  return out;
}

std::vector<std::uint8_t> ToUtf16LeBytes(const std::wstring& text, bool terminate) {
  std::wstring units;
  // On 2-byte wchar_t the text is already UTF-16 and is copied as is. On 4-byte wchar_t, code
  // points above 0xFFFF are split into pairs here.
  if constexpr (sizeof(wchar_t) == 2) {
    units = text;
  } else {
    for (wchar_t c : text) {
      char32_t code_point = static_cast<char32_t>(c);
      if (code_point >= 0x10000 && code_point <= 0x10FFFF) {
        code_point -= 0x10000;
        units.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
        units.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
      } else {
        units.push_back(code_point > 0x10FFFF ? static_cast<wchar_t>(kReplacement) : c);
      }
    }
  }
  if (terminate) units.push_back(L'\0');
  std::vector<std::uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (wchar_t unit : units) {
    auto value = static_cast<std::uint32_t>(unit);
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  }
  return bytes;
}

std::wstring FromUtf16LeBytes(const std::uint8_t* bytes, std::size_t size) {
  std::wstring units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    // Little-endian: the first byte of each pair is the low half. The loop condition i + 1 < size
    // skips an odd trailing byte.
    auto unit = static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == L'\0') break;
    units.push_back(unit);
  }
  if constexpr (sizeof(wchar_t) == 2) {
    return units;
  } else {
    std::wstring out;
    // On 4-byte wchar_t, surrogate pairs read from the bytes are joined into single code points.
    ForEachCodePoint(units, [&](char32_t code_point) { AppendWide(out, code_point); });
    return out;
  }
}

std::wstring TrimLeadingWhitespace(const std::wstring& text) {
  std::size_t begin = 0;
  while (begin < text.size() && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
  return text.substr(begin);
}

std::wstring TrimWhitespace(const std::wstring& text) {
  std::wstring out = TrimLeadingWhitespace(text);
  std::size_t end = out.size();
  while (end > 0 && std::iswspace(static_cast<wint_t>(out[end - 1]))) --end;
  out.resize(end);
  return out;
}

bool StartsWithIgnoringAsciiCase(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

bool EqualsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
  // With equal sizes, a prefix match covering all of b is a full match.
  return a.size() == b.size() && StartsWithIgnoringAsciiCase(a, b);
}

std::wstring ToLowerCase(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && ToLowerCase(a) == ToLowerCase(b);
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // Both sides are decoded from UTF-8 first and then compared with the wide lower-case mapping.
  return EqualsIgnoringCase(FromUtf8(a), FromUtf8(b));
}

std::wstring QuoteArgument(const std::wstring& text) { return L"\"" + text + L"\""; }

std::size_t FormattedLength(int snprintf_result, std::size_t capacity) {
  // A negative result means an encoding failure, and zero means nothing was written. Either way
  // the length is 0.
  if (snprintf_result <= 0 || capacity == 0) return 0;
  auto length = static_cast<std::size_t>(snprintf_result);
  // snprintf reports the full length it wanted. With a result of 20 and a capacity of 16, the
  // buffer holds 15 characters plus the terminator.
  return length < capacity ? length : capacity - 1;
}

std::string HexStatusCode(std::uint32_t code) {
  char text[16];
  // "0x%08lX" always writes 10 characters, which fit in the 16-byte buffer.
  const int written = std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return std::string(text, FormattedLength(written, sizeof text));
}

}  // namespace vellmora
