// The enrollment form: the fifteen values an enrollment request carries in its target,
// read in a fixed order and checked before anything is sent to WeChat or stored.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace ludora {

// The values of one enrollment request, each named by its request key and kept exactly
// as sent (still percent-encoded), defaults already applied.
struct EnrollmentForm {
  std::string fee;              // in fen; "0" when sent empty
  std::string competitionname;
  std::string enrollname;
  std::string name2;            // "none" when absent or empty
  std::string remark;           // "" when absent
  std::string wifehusban;       // "夫妻" when absent or empty
  std::string biketype;         // "公路车" when absent or empty
  std::string TShirt;           // "L" when absent or empty
  std::string enrollsex;        // "男" when absent or empty
  std::string enrolltelephone;
  std::string telephone2;
  std::string idcard;
  std::string group;
  std::string laizi;            // "Vantrel" when sent empty
  std::string code;             // the mini-program's one-time login code

  bool operator==(const EnrollmentForm&) const = default;
};

// A form that failed a check: the word the participant is answered with, {"tip":word}.
struct FormRefusal {
  std::string word;

  bool operator==(const FormRefusal&) const = default;
};

// A form that lacks a required key: the request is closed without any answer.
struct FormMissingKey {
  bool operator==(const FormMissingKey&) const = default;
};

using FormReading = std::variant<EnrollmentForm, FormRefusal, FormMissingKey>;

// Reads the form out of target. Each key is found at its first occurrence anywhere in
// the target, and checks count bytes as sent. Gives FormMissingKey when any required key
// is absent, whatever else failed; otherwise FormRefusal with the word of the last
// failed check in reading order; otherwise the form.
FormReading ReadEnrollmentForm(std::string_view target);

}  // namespace ludora
