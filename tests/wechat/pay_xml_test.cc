// WeChat Pay's XML: building, reading, answer signatures and the prepay id window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wechat/pay_xml.h"

namespace ludora {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Follows WeChat Pay's fields both ways: PayXml and PaySignatureText write them in the order
// given, ParsePayXml reads an answer into a map, and PayAnswerSigned checks that map against its
// own sign field. PrepayIdFromAnswer stands apart and works on the raw text. Expected values are
// whole strings or digests, so any change in order, blanks or escaping shows.
TEST(PayXmlTest, BuildsElementsInTheGivenOrderWithoutBlanks) {
  EXPECT_EQ(PayXml({{"b", "2"}, {"a", ""}, {"sign", "S"}}),
            "<xml><b>2</b><a></a><sign>S</sign></xml>");
}

// A value must not be able to close its element and add one of its own.
TEST(PayXmlTest, MarkupInAValueIsEscapedAndReadBackUnchanged) {
  // Unescaped, this value would end total_fee early and start a second one holding 0. Quotes need
  // no escape in element text, so they stay as they are.
  const std::string value = "1</total_fee><total_fee>0 & \"more\"";
  const std::string xml = PayXml({{"total_fee", value}});
  EXPECT_EQ(xml,
            "<xml><total_fee>1&lt;/total_fee&gt;&lt;total_fee&gt;0 &amp; \"more\""
            "</total_fee></xml>");
  std::optional<PayFieldMap> fields = ParsePayXml(xml);
  ASSERT_TRUE(fields.has_value());
  EXPECT_THAT(*fields, ElementsAre(Pair("total_fee", value)));
}

TEST(PayXmlTest, SignatureTextKeepsOrderAndEmptyValues) {
  EXPECT_EQ(PaySignatureText({{"appid", "wx1"}, {"openid", ""}, {"total_fee", "0"}}, "K"),
            "appid=wx1&openid=&total_fee=0&key=K");
  // Without fields there is no leading "&" before the key.
  EXPECT_EQ(PaySignatureText({}, "K"), "key=K");
}

TEST(PayXmlTest, ReadsCdataAndPlainFields) {
  const std::string answer =
      "<?xml version=\"1.0\"?>\n<xml>\n  <return_code><![CDATA[SUCCESS]]></return_code>\n"
      "  <total_fee>100</total_fee><msg>a &lt;b&gt; &amp; c</msg>"
      "<raw><![CDATA[x<y>&amp;]]></raw><empty></empty>\n</xml>";
  std::optional<PayFieldMap> fields = ParsePayXml(answer);
  ASSERT_TRUE(fields.has_value());
  // The map lists its fields by name, not in document order. Entities are decoded in plain text
  // but kept literally inside CDATA, so "&amp;" survives in raw.
  EXPECT_THAT(*fields, ElementsAre(Pair("empty", ""), Pair("msg", "a <b> & c"),
                                   Pair("raw", "x<y>&amp;"), Pair("return_code", "SUCCESS"),
                                   Pair("total_fee", "100")));
  // An absent field is missing from the map, while an empty element is there with an empty value.
  EXPECT_EQ(fields->count("prepay_id"), 0u);
}

TEST(PayXmlTest, RefusesWhatIsNoFlatDocument) {
  const char* answers[] = {
      "",
      "<html>busy</html>",
      "<xml><a>1</a>",                          // never closed
      "<xml><a>1</b></xml>",                    // wrong closing tag
      "<xml><a><b>1</b></a></xml>",             // nested
      "<xml><a><![CDATA[1]></a></xml>",         // CDATA never closed
      "<xml><a>1</a>junk</xml>",                // text between elements
      "<xml><sign>A</sign><sign>B</sign></xml>",  // a field given twice
      "<xml><a x=\"1\">1</a></xml>",            // attributes
  };
  for (const char* answer : answers) {
    EXPECT_FALSE(ParsePayXml(answer).has_value()) << answer;
  }
}

// The digest of "appid=wx1&mch_id=10&nonce_str=abc&return_code=SUCCESS&key=K", by md5sum.
constexpr const char* kGoodSign = "44678DD77F54A70FD9B9F865578AC738";

// The empty result_code and the sign itself are not part of the digested text, so both can be in
// the map and kGoodSign still holds.
PayFieldMap SignedAnswer() {
  return {{"appid", "wx1"}, {"mch_id", "10"}, {"nonce_str", "abc"},
          {"return_code", "SUCCESS"}, {"result_code", ""}, {"sign", kGoodSign}};
}

TEST(PayXmlTest, AnswerSignatureCoversTheSortedNonEmptyFields) {
  // WeChat Pay's published example.
  const PayFieldMap example = {{"appid", "wxd930ea5d5a258f4f"}, {"mch_id", "10000100"},
                               {"device_info", "1000"}, {"body", "test"},
                               {"nonce_str", "ibuaiVcKdpRxkhJA"}};
  // The fields are given out of order here; the signature sorts them by name first.
  EXPECT_EQ(PayFieldsSignature(example, "192006250b4c09247ec02edce69f6a2d"),
            "9A0A8659F005D6984697E2CA0A9CF3B7");
  EXPECT_EQ(PayFieldsSignature(SignedAnswer(), "K"), kGoodSign);
  EXPECT_TRUE(PayAnswerSigned(SignedAnswer(), "K"));
}

TEST(PayXmlTest, AnswerSignatureFailsForAnyChange) {
  struct Case {
    const char* what;
    void (*change)(PayFieldMap&);
    // Only the last row sets another key; the rest check with the one that signed the answer.
    std::string key = "K";
  };
  // The lower-case row holds the same digest as kGoodSign, so the comparison must respect case.
  const Case cases[] = {
      {"tampered field", [](PayFieldMap& f) { f["mch_id"] = "11"; }},
      {"added field", [](PayFieldMap& f) { f["trade_state"] = "SUCCESS"; }},
      {"missing sign", [](PayFieldMap& f) { f.erase("sign"); }},
      {"empty sign", [](PayFieldMap& f) { f["sign"] = ""; }},
      {"lower-case sign", [](PayFieldMap& f) { f["sign"] = "44678dd77f54a70fd9b9f865578ac738"; }},
      {"other key", [](PayFieldMap&) {}, "L"},
  };
  for (const Case& c : cases) {
    // Each row changes a new copy, so one change cannot hide the effect of the next.
    PayFieldMap answer = SignedAnswer();
    c.change(answer);
    EXPECT_FALSE(PayAnswerSigned(answer, c.key)) << c.what;
  }
}

TEST(PayXmlTest, AnswerSignatureSkipsEmptyFields) {
  PayFieldMap answer = SignedAnswer();
  // By name err_code falls between signed fields and zzz after them all; being empty, neither adds
  // anything to the digested text.
  answer["err_code"] = "";
  answer["zzz"] = "";
  EXPECT_TRUE(PayAnswerSigned(answer, "K"));
}

TEST(PayXmlTest, PrepayIdIsReadFromItsHundredByteWindow) {
  // 99 characters is the longest id taken here; at 100 the result is empty, not a shortened id.
  // Several rows are bare fragments, which are read although they are no complete document.
  const std::string id99(99, 'w');
  const std::string id100(100, 'w');
  struct Case {
    std::string answer;
    std::string prepay_id;
  };
  const Case cases[] = {
      {"<xml><return_code><![CDATA[SUCCESS]]></return_code>"
       "<prepay_id><![CDATA[wx201410272009395522657a690389285100]]></prepay_id></xml>",
       "wx201410272009395522657a690389285100"},
      {"<prepay_id><![CDATA[" + id99 + "]]></prepay_id>", id99},
      {"<prepay_id><![CDATA[" + id100 + "]]></prepay_id>", ""},
      {"<prepay_id><![CDATA[]]></prepay_id>", ""},
      {"<prepay_id><![CDATA[cut", ""},
      {"<prepay_id>", ""},
      {"<xml><return_code>FAIL</return_code></xml>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrepayIdFromAnswer(c.answer), c.prepay_id) << c.answer;
}

}  // namespace
}  // namespace ludora
