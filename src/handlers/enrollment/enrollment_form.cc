// Reading the enrollment form: one table row per key, walked in order. Every check runs,
// so the refusal names the last failed one, and a missing required key ends the reading
// at once with no answer at all.
#include "handlers/enrollment/enrollment_form.h"

#include <optional>

#include "data/query_params.h"

namespace ludora {
namespace {

bool AnyValue(std::string_view) { return true; }
bool NotLoading(std::string_view value) { return value != "loading"; }
bool NotEmpty(std::string_view value) { return !value.empty(); }
bool ElevenBytes(std::string_view value) { return value.size() == 11; }
bool EighteenBytes(std::string_view value) { return value.size() == 18; }

struct FieldRule {
  std::string_view key;  // the text searched for; without "=" the value starts a byte later
  std::string EnrollmentForm::*field;
  bool required;              // an absent key closes the request without an answer
  std::string_view fallback;  // the value when the key is absent or its value empty
  bool (*passes)(std::string_view value);
  std::string_view word;      // the answer when the check fails
};

// The reading order decides which refusal wins.
const FieldRule kFieldRules[] = {
    {"fee=", &EnrollmentForm::fee, true, "0", AnyValue, ""},
    {"competitionname", &EnrollmentForm::competitionname, true, "", NotLoading,
     "errorcompetition"},
    {"enrollname", &EnrollmentForm::enrollname, true, "", NotEmpty, "errorname"},
    {"name2", &EnrollmentForm::name2, false, "none", AnyValue, ""},
    {"remark", &EnrollmentForm::remark, false, "", AnyValue, ""},
    {"wifehusban", &EnrollmentForm::wifehusban, false, "夫妻", AnyValue, ""},
    {"biketype", &EnrollmentForm::biketype, false, "公路车", AnyValue, ""},
    {"TShirt", &EnrollmentForm::TShirt, false, "L", AnyValue, ""},
    {"enrollsex", &EnrollmentForm::enrollsex, false, "男", AnyValue, ""},
    {"enrolltelephone", &EnrollmentForm::enrolltelephone, true, "", ElevenBytes,
     "errortelephone"},
    {"telephone2", &EnrollmentForm::telephone2, true, "", ElevenBytes, "errortelephone2"},
    {"idcard", &EnrollmentForm::idcard, true, "", EighteenBytes, "erroridcard"},
    {"group", &EnrollmentForm::group, true, "", NotEmpty, "errorgroup"},
    {"laizi", &EnrollmentForm::laizi, true, "Vantrel", AnyValue, ""},
    {"code=", &EnrollmentForm::code, true, "", NotEmpty, "errorlogin"},
};

}  // namespace

FormReading ReadEnrollmentForm(std::string_view target) {
  EnrollmentForm form;
  std::optional<std::string_view> refusal;
  for (const FieldRule& rule : kFieldRules) {
    std::optional<std::string> value = ExtractParam(target, rule.key);
    if (!value && rule.required) return FormMissingKey{};
    if (!value || value->empty()) value = std::string(rule.fallback);
    if (!rule.passes(*value)) refusal = rule.word;
    form.*rule.field = std::move(*value);
  }
  if (refusal) return FormRefusal{std::string(*refusal)};
  return form;
}

}  // namespace ludora
