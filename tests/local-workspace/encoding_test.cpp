// The text encodings the servers read and write: base64url, percent-encoding,
// forms, path segments, names and PKCE.
#include <gtest/gtest.h>

#include "local-workspace/pkce.h"
#include "local-workspace/rest_api.h"
#include "local-workspace/text_checks.h"
#include "local-workspace/url_codec.h"
#include "workspace/utils/base64url.h"
#include "workspace/utils/url_encode.h"

namespace lw = KestravaBase::LocalWorkspace;

// Tests the pure text helpers against fixed inputs: base64url and its strict decoder, percent
// decoding with and without plus-as-space, form parsing and query appending, splitting a path
// against a base, name checks, bracket nesting, and the PKCE S256 pair. Each test stands alone and
// needs no server.
TEST(Base64Url, RoundTripsEveryRemainder) {
  // Lengths 0 to 4 cover every length modulo 3, so unpadded output of each tail size is decoded
  // back.
  for (const std::string& bytes : {std::string(""), std::string("f"), std::string("fo"),
                                   std::string("foo"), std::string("\xff\xfe\x00\x01", 4)}) {
    const std::string encoded = KestravaBase::Base64UrlEncode(bytes);
    EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
    EXPECT_EQ(KestravaBase::Base64UrlDecode(encoded), bytes);
  }
  // The bits of 0xfb 0xff fall into the 6-bit values 62, 63 and 60, which base64url writes as -, _
  // and 8.
  EXPECT_EQ(KestravaBase::Base64UrlEncode("\xfb\xff"), "-_8");
}

TEST(Base64Url, RefusesWhatNoEncoderWrites) {
  // A tail of one character cannot hold a whole byte, so "a" and "abcde" (5 mod 4 = 1) are
  // refused, along with padding, the + and / of standard base64, and spaces.
  for (const char* text : {"a", "ab=", "a+b/", "ab cd", "abcde"}) {
    EXPECT_FALSE(KestravaBase::Base64UrlDecode(text).has_value()) << text;
  }
}

TEST(PercentCoding, DecodesStrictly) {
  struct Case {
    const char* text;
    bool plus_is_space;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"my%20sim%2F1", false, "my sim/1"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%C3%a9", false, "\xc3\xa9"},
      {"%2", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"100%", false, std::nullopt},
  };
  // Any % that is not followed by two hex digits makes the whole decode return nullopt rather than
  // pass the text through; hex case does not matter, as the mixed %C3%a9 shows.
  for (const auto& c : cases)
    EXPECT_EQ(lw::PercentDecode(c.text, c.plus_is_space), c.decoded) << c.text;
  // Space becomes %20, / becomes %2F and ~ is kept as it is.
  EXPECT_EQ(KestravaBase::UrlEncode("a b/~\xc3\xa9"), "a%20b%2F~%C3%A9");
}

TEST(PercentCoding, FormsRefuseRepeatedParameters) {
  const auto form = lw::ParseForm("grant_type=password&username=a+b&password=p%26q&empty=");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->at("username"), "a b");
  EXPECT_EQ(form->at("password"), "p&q");
  EXPECT_EQ(form->at("empty"), "");
  // A repeated key fails the whole form instead of letting one value win.
  EXPECT_FALSE(lw::ParseForm("code=1&code=2"));
  EXPECT_FALSE(lw::ParseForm("code=%G1"));
}

TEST(PercentCoding, RedirectKeepsAnExistingQuery) {
  EXPECT_EQ(
      lw::AppendQuery("http://localhost:9099/loginResult", {{"code", "a/b"}, {"state", "x y"}}),
      "http://localhost:9099/loginResult?code=a%2Fb&state=x%20y");
  // An existing query is extended with & rather than given a second ?.
  EXPECT_EQ(lw::AppendQuery("http://h/cb?k=1", {{"error", "access_denied"}}),
            "http://h/cb?k=1&error=access_denied");
}

TEST(PathSegments, DecodeEachSegmentOnItsOwn) {
  using Segments = std::vector<std::string>;
  EXPECT_EQ(lw::PathSegments("/simulations/my%20sim%2F1/inputs?x=1", ""),
            (Segments{"simulations", "my sim/1", "inputs"}));
  EXPECT_EQ(lw::PathSegments("/api/version", "/api"), (Segments{"version"}));
  // A trailing slash yields a final empty segment.
  EXPECT_EQ(lw::PathSegments("/simulations/", ""), (Segments{"simulations", ""}));
  EXPECT_FALSE(lw::PathSegments("/version", "/api"));
  // The base must end at a segment boundary: /apiversion starts with /api and is still refused.
  EXPECT_FALSE(lw::PathSegments("/apiversion", "/api"));
  EXPECT_FALSE(lw::PathSegments("/simulations/%zz", ""));
}

TEST(Names, AcceptUtf8TextWithoutControls) {
  EXPECT_TRUE(lw::IsValidName("heated-room"));
  EXPECT_TRUE(lw::IsValidName("my sim/1"));
  EXPECT_TRUE(lw::IsValidName("caf\xc3\xa9 \xe2\x86\x92"));
  EXPECT_TRUE(lw::IsValidName(std::string(256, 'a')));
  // Refused: empty, over 256 bytes, a line feed, DEL, a lone lead byte, an overlong encoding of /,
  // an encoded UTF-16 surrogate, and the C1 control U+0085.
  for (const std::string& bad : {std::string(""), std::string(257, 'a'), std::string("a\nb"),
                                 std::string("\x7f"), std::string("\xc3"), std::string("\xc0\xaf"),
                                 std::string("\xed\xa0\x80"), std::string("\xc2\x85")}) {
    EXPECT_FALSE(lw::IsValidName(bad)) << bad;
  }
}

TEST(Nesting, CountsBracketsOutsideStrings) {
  EXPECT_TRUE(lw::NestingWithin("[[1]]", 2));
  EXPECT_FALSE(lw::NestingWithin("[[[1]]]", 2));
  // Brackets inside a JSON string, even after an escaped quote, are not counted, so only the outer
  // brace adds depth.
  EXPECT_TRUE(lw::NestingWithin(R"({"a": "[[[[\"[["})", 1));
}

TEST(Pkce, S256MatchesTheStandardsExample) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ(lw::S256Challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_TRUE(lw::IsS256Challenge("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  EXPECT_TRUE(lw::VerifierMatches(verifier, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  EXPECT_FALSE(lw::VerifierMatches(verifier + "x", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  // A five-character verifier fails even against its own challenge, because verifiers shorter than
  // 43 characters never match.
  EXPECT_FALSE(lw::VerifierMatches("short", lw::S256Challenge("short")));
  // A trailing = is refused, so challenges must be unpadded base64url.
  EXPECT_FALSE(lw::IsS256Challenge(verifier + "="));
}
