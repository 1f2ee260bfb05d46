#include <gtest/gtest.h>

#include "text/html.h"

TEST(Html, EscapesFiveCharacters) {
    EXPECT_EQ(orvane::text::html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
}
