// Reading and checking the enrollment form out of a request target.
#include "handlers/enrollment/enrollment_form.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ludora {
namespace {

// A target that passes every check; a case changes or drops some of its keys.
struct Param {
  // Matched whole against the keys listed in Target, so a change must spell its key exactly as
  // there, "=" included.
  std::string key;  // as written in the target, "=" included
  // An empty string is not the same as nothing: {"group=", ""} sends "group=&", while {"group=",
  // std::nullopt} sends no group at all.
  std::optional<std::string> value;  // nothing: the key is left out
};

// Starts from the passing set and overwrites the values named in changes, keeping the order of the
// parameters. A key that is not in the set is ignored without a word, so a misspelt change would
// leave the case testing the unchanged target.
std::string Target(const std::vector<Param>& changes) {
  // The telephones have 11 characters and the id card 18, the lengths the refusal cases below step
  // just short of or beyond.
  std::vector<Param> params = {
      {"fee=", "100"},           {"competitionname=", "Race"}, {"enrollname=", "Li"},
      {"name2=", "Wang"},        {"remark=", "hi"},            {"wifehusban=", "friends"},
      {"biketype=", "mtb"},      {"TShirt=", "XL"},            {"enrollsex=", "F"},
      {"enrolltelephone=", "13800138000"}, {"telephone2=", "13900139000"},
      {"idcard=", "11010519491231002X"},   {"group=", "A"},    {"laizi=", "club"},
      {"code=", "c0de"},
  };
  for (const Param& change : changes) {
    for (Param& param : params) {
      if (param.key == change.key) param.value = change.value;
    }
  }
  std::string target = "/protocolenroll3?";
  for (const Param& param : params) {
    // Tests whether there is a value, not whether it is empty. Each parameter kept ends in "&",
    // the last one too.
    if (param.value) target += param.key + *param.value + "&";
  }
  return target;
}

struct RefusalCase {
  const char* what;
  std::vector<Param> changes;
  // The word of the last check to fail, when several do.
  const char* word;
};

// A failed check does not end the reading. With "loading", an id card of "1" and an empty code,
// three checks fail in turn, and the code's "errorlogin" replaces the words before it.
TEST(EnrollmentFormTest, FailedChecksAnswerWithTheLastFailedWord) {
  const RefusalCase cases[] = {
      {"competition still loading", {{"competitionname=", "loading"}}, "errorcompetition"},
      {"empty name", {{"enrollname=", ""}}, "errorname"},
      {"ten-digit telephone", {{"enrolltelephone=", "1380013800"}}, "errortelephone"},
      {"twelve-digit second telephone", {{"telephone2=", "139001390001"}}, "errortelephone2"},
      {"empty second telephone", {{"telephone2=", ""}}, "errortelephone2"},
      {"17-character id card", {{"idcard=", "11010519491231002"}}, "erroridcard"},
      {"19-character id card", {{"idcard=", "11010519491231002XX"}}, "erroridcard"},
      {"empty id card", {{"idcard=", ""}}, "erroridcard"},
      {"empty group", {{"group=", ""}}, "errorgroup"},
      {"empty code", {{"code=", ""}}, "errorlogin"},
      {"ten-digit telephone and empty group",
       {{"enrolltelephone=", "1380013800"}, {"group=", ""}}, "errorgroup"},
      {"loading, bad id card and empty code",
       {{"competitionname=", "loading"}, {"idcard=", "1"}, {"code=", ""}}, "errorlogin"},
      // Lengths count the bytes as sent: an escape is three bytes.
      {"escaped telephone", {{"enrolltelephone=", "%31%32%33%34"}}, "errortelephone"},
  };
  for (const RefusalCase& c : cases) {
    // Compares the whole variant, so both the kind of outcome and the word must match.
    EXPECT_EQ(ReadEnrollmentForm(Target(c.changes)), FormReading(FormRefusal{c.word})) << c.what;
  }
}

struct MissingCase {
  const char* what;
  std::vector<Param> changes;
};

// The nine keys without which there is no form. Absence outranks a refusal: an empty group alone
// gives "errorgroup", but with code left out as well the result is FormMissingKey, so the reading
// must go on to the last key before it refuses.
TEST(EnrollmentFormTest, AnAbsentRequiredKeyClosesWithoutAnswerEvenAfterAFailedCheck) {
  const MissingCase cases[] = {
      {"no fee", {{"fee=", std::nullopt}}},
      {"no competition", {{"competitionname=", std::nullopt}}},
      {"no name", {{"enrollname=", std::nullopt}}},
      {"no telephone", {{"enrolltelephone=", std::nullopt}}},
      {"no second telephone", {{"telephone2=", std::nullopt}}},
      {"no group", {{"group=", std::nullopt}}},
      {"no laizi", {{"laizi=", std::nullopt}}},
      {"no code", {{"code=", std::nullopt}}},
      {"loading and no id card", {{"competitionname=", "loading"}, {"idcard=", std::nullopt}}},
      {"code absent after an empty group",
       {{"group=", ""}, {"code=", std::nullopt}}},
  };
  for (const MissingCase& c : cases) {
    EXPECT_EQ(ReadEnrollmentForm(Target(c.changes)), FormReading(FormMissingKey{})) << c.what;
  }
}

// Nothing is unescaped: "%E6", "+" and "%22" stay as they are. The telephone of eleven letters
// passes because its length is checked and its digits are not.
TEST(EnrollmentFormTest, ValuesAreKeptAsSent) {
  FormReading reading = ReadEnrollmentForm(
      Target({{"enrollname=", "%E6%9D%8E+%22"}, {"enrolltelephone=", "abcdefghijk"}}));
  // Stops the test here on any other outcome, as std::get would throw.
  ASSERT_TRUE(std::holds_alternative<EnrollmentForm>(reading));
  const EnrollmentForm& form = std::get<EnrollmentForm>(reading);
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(form, (EnrollmentForm{
                      .fee = "100", .competitionname = "Race", .enrollname = "%E6%9D%8E+%22",
                      .name2 = "Wang", .remark = "hi", .wifehusban = "friends",
                      .biketype = "mtb", .TShirt = "XL", .enrollsex = "F",
                      .enrolltelephone = "abcdefghijk", .telephone2 = "13900139000",
                      .idcard = "11010519491231002X", .group = "A", .laizi = "club",
                      .code = "c0de"}));
}

// Six keys may be absent or empty with the same result. fee, laizi and competitionname are empty
// in both lists, because leaving them out would give FormMissingKey.
TEST(EnrollmentFormTest, DefaultsFillAbsentAndEmptyValues) {
  const std::vector<Param> absent = {
      {"name2=", std::nullopt},     {"remark=", std::nullopt}, {"wifehusban=", std::nullopt},
      {"biketype=", std::nullopt},  {"TShirt=", std::nullopt}, {"enrollsex=", std::nullopt},
      {"fee=", ""},                 {"laizi=", ""},            {"competitionname=", ""},
  };
  const std::vector<Param> empty = {
      {"name2=", ""},    {"remark=", ""}, {"wifehusban=", ""}, {"biketype=", ""},
      {"TShirt=", ""},   {"enrollsex=", ""}, {"fee=", ""},      {"laizi=", ""},
      {"competitionname=", ""},
  };
  for (const auto& changes : {absent, empty}) {
    FormReading reading = ReadEnrollmentForm(Target(changes));
    ASSERT_TRUE(std::holds_alternative<EnrollmentForm>(reading));
    const EnrollmentForm& form = std::get<EnrollmentForm>(reading);
    EXPECT_EQ(form.fee, "0");
    // Unlike enrollname, an empty competition name is accepted, and it gets no default.
    EXPECT_EQ(form.competitionname, "");
    EXPECT_EQ(form.name2, "none");
    EXPECT_EQ(form.remark, "");
    EXPECT_EQ(form.wifehusban, "夫妻");
    EXPECT_EQ(form.biketype, "公路车");
    EXPECT_EQ(form.TShirt, "L");
    EXPECT_EQ(form.enrollsex, "男");
    EXPECT_EQ(form.laizi, "Vantrel");
  }
}

TEST(EnrollmentFormTest, KeysAreFoundAtTheirFirstOccurrenceAnywhere) {
  // The remark holds "group" ahead of the real parameter, so the group value starts
  // inside the remark; "fee=&" at the very end is still an empty fee.
  FormReading reading = ReadEnrollmentForm(
      "/protocolenrollin?remark=my_group_x&competitionname=R&enrollname=N&"
      "enrolltelephone=13800138000&telephone2=13900139000&idcard=110105194912310021&"
      "group=B&laizi=&code=q&fee=&");
  ASSERT_TRUE(std::holds_alternative<EnrollmentForm>(reading));
  const EnrollmentForm& form = std::get<EnrollmentForm>(reading);
  // The key is matched without its "=": the search stops at "group" in "my_group_x", steps over
  // the one character after it, here "_", and reads up to the next "&". That yields "x", and the
  // later "group=B" is never reached.
  EXPECT_EQ(form.group, "x");
  EXPECT_EQ(form.remark, "my_group_x");
  // fee comes last here and is still found, so the parameters may stand in another order than
  // Target's.
  EXPECT_EQ(form.fee, "0");
  EXPECT_EQ(form.laizi, "Vantrel");
  EXPECT_EQ(form.code, "q");
}

}  // namespace
}  // namespace ludora
