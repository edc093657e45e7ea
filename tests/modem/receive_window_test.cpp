// The receive window of the exchanges, against a plain model: the last
// capacity - 1 bytes of everything appended.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "modem/receive_window.h"

namespace {

// Feeds bytes to a ReceiveWindow one at a time and checks what it then holds. The long seeded run
// recomputes the expected tail from a full copy of the stream after each append, while the short
// tests pin single cases: a text as long as the window, an embedded NUL and clearing. Strings are
// built from text and length together, so a NUL byte does not cut the comparison short.
std::string held(const ReceiveWindow& w) { return std::string(w.text(), w.length()); }

TEST(ReceiveWindow, KeepsTheNewestBytesOfALongStream) {
  std::mt19937 random(7);
  for (size_t capacity : {1u, 2u, 3u, 100u, 200u}) {
    ReceiveWindow window(capacity);
    std::string all;
    for (int i = 0; i < 2000; ++i) {
      // Three letters only, so the awaited texts turn up often.
      unsigned char byte = static_cast<unsigned char>('a' + random() % 3);
      window.append(byte);
      all += static_cast<char>(byte);
      size_t keep = std::min(all.size(), capacity - 1);
      std::string expected = all.substr(all.size() - keep);
      ASSERT_EQ(held(window), expected) << "capacity " << capacity << " after " << i + 1;
      ASSERT_EQ(window.text()[window.length()], '\0');
      // A text is found exactly when the newest bytes end with it.
      for (const char* awaited : {"a", "ab", "abc", "cab", ""}) {
        std::string a = awaited;
        // The size test comes first because the unsigned subtraction would wrap for a text longer
        // than what is held.
        bool ends = a.size() <= expected.size() &&
                    expected.compare(expected.size() - a.size(), a.size(), a) == 0;
        ASSERT_EQ(window.endsWith(awaited), ends) << awaited;
      }
    }
    EXPECT_EQ(window.received(), 2000u);
  }
}

TEST(ReceiveWindow, FindsATextThatFillsTheWholeWindow) {
  ReceiveWindow window(6);
  for (char c : std::string("xxxxxxxxxxxHELLO")) window.append(static_cast<unsigned char>(c));
  EXPECT_STREQ(window.text(), "HELLO");
  EXPECT_TRUE(window.endsWith("HELLO"));
  EXPECT_FALSE(window.endsWith("xHELLO"));  // longer than the window holds
}

TEST(ReceiveWindow, ANulByteDoesNotHideLaterText) {
  ReceiveWindow window(10);
  // The explicit length 4 keeps the NUL and the bytes after it; from the literal alone the string
  // would end at "A".
  for (char c : std::string("A\0OK", 4)) window.append(static_cast<unsigned char>(c));
  EXPECT_TRUE(window.endsWith("OK"));
  EXPECT_EQ(window.length(), 4u);
}

TEST(ReceiveWindow, ClearEmptiesIt) {
  ReceiveWindow window(4);
  // Capacity 4 leaves "def" held, so the "f" looked for below was there until the clear.
  for (char c : std::string("abcdef")) window.append(static_cast<unsigned char>(c));
  window.clear();
  EXPECT_STREQ(window.text(), "");
  EXPECT_EQ(window.received(), 0u);
  EXPECT_FALSE(window.endsWith("f"));
}

}  // namespace
