// Fuzzes the reading of an enrollment request's form out of its target: whatever the
// target, a form that is accepted must have passed every check it promises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "handlers/enrollment/enrollment_form.h"

namespace {

constexpr std::string_view kRequiredKeys[] = {
    "fee=", "competitionname", "enrollname", "enrolltelephone", "telephone2",
    "idcard", "group", "laizi", "code="};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const ludora::FormReading reading = ludora::ReadEnrollmentForm(target);

  bool all_required = true;
  for (std::string_view key : kRequiredKeys) {
    all_required = all_required && target.find(key) != std::string_view::npos;
  }
  FUZZ_CHECK(std::holds_alternative<ludora::FormMissingKey>(reading) == !all_required);

  if (const auto* refusal = std::get_if<ludora::FormRefusal>(&reading)) {
    FUZZ_CHECK(refusal->word.starts_with("error"));
  }
  if (const auto* form = std::get_if<ludora::EnrollmentForm>(&reading)) {
    FUZZ_CHECK(form->competitionname != "loading");
    FUZZ_CHECK(!form->enrollname.empty() && !form->group.empty() && !form->code.empty());
    FUZZ_CHECK(form->enrolltelephone.size() == 11 && form->telephone2.size() == 11);
    FUZZ_CHECK(form->idcard.size() == 18);
    FUZZ_CHECK(!form->fee.empty() && !form->laizi.empty() && !form->name2.empty());
  }
  return 0;
}
