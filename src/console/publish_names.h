// The names the console puts into store paths, checked. Every name in a path it writes
// is one of these or one it makes itself; none is ever taken from a browser's file name.
// The names are kept to what the mini-program can send back: the words use request
// values as they arrive (percent-escapes not decoded), so a name reaches its file only
// when it needs no escape in a URL.
//
// Each check gives "" for a good name, else a message for the organiser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ludora {

// An event's date, "YYYYMMDD", a day that exists.
std::string CheckEventDate(std::string_view date);

// An event's number on its date: 1 to 4 digits.
std::string CheckEventNumber(std::string_view numnum);

// Both, for the regulation and certificates, whose words read a 9-character event folder:
// the date and a number of one digit.
std::string CheckDocumentEvent(std::string_view date, std::string_view numnum);

// A photographer's folder: 1 to 32 ASCII letters, digits, "_" or "-".
std::string CheckPhotographerName(std::string_view name);

// A notice's file name (without ".txt"): 1 to 64 ASCII letters, digits, "_" or "-".
std::string CheckNoticeName(std::string_view name);

// A participant's certificate name (without ".jpg"): exactly 6 ASCII letters or digits.
std::string CheckCertificateName(std::string_view name);

// The certificate name a file is named by, when the file's name is exactly such a name
// and ".jpg" or ".jpeg" (in any case), as certificates are usually made in bulk, one file
// per participant; nullopt for any other name. The file's name itself never becomes a
// path: only the 6 checked characters are used.
std::optional<std::string> CertificateNameOfFile(std::string_view file_name);

// The letter of a result file, "A" to "H" (either case); nullopt for anything else.
std::optional<char> ResultLetter(std::string_view text);

}  // namespace ludora
