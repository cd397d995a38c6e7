// The publishing pages' shared fields and their course of a change.
#include "console/pages/publish_form.h"

#include <cstdio>

#include "console/accounts.h"
#include "console/layout.h"
#include "data/store_layout.h"

namespace ludora {
namespace {

// Gives the publishing pages their form fields, turns an upload into text that a form can carry,
// and runs changes to the store. A page builds a StoreTarget from checked names with EventTarget
// or NoticeTarget, then passes it to CheckStoreAccess for an answer alone or to ChangeStore for
// the change itself. Both turn the access decision into a status and message through Decided, so a
// preview and its publish are refused in the same words. Links and hidden fields carry the
// request's competition from page to page, and bindings and audit entries are made under it.
constexpr std::string_view kAuditLabel = "审计错误";
constexpr std::string_view kWhere = "控制台：";

// Text that fits a page's textarea whatever an upload holds (a result list of a city
// marathon is a few MiB).
constexpr int kMostCarriedCharacters = 1 << 30;

std::string FieldId(std::string_view form, std::string_view name) {
  return std::string(form) + "-" + std::string(name);
}

// "" when a form can carry utf8 back as it is; else why not, with its line.
std::string CarryProblem(std::string_view utf8) {
  size_t line = 1;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Made unsigned first: where char is signed, the bytes of a multi-byte UTF-8 character would
    // be negative and pass for control characters.
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte == '\n' || (byte == '\r' && (i + 1 == utf8.size() || utf8[i + 1] != '\n'))) {
      ++line;
      continue;
    }
    if ((byte < 0x20 && byte != '\t' && byte != '\r') || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "%04X", byte);
      return "line " + std::to_string(line) + " holds a control character (U+" + code +
             "), which no page can carry: remove it and upload the text again";
    }
  }
  return "";
}

}  // namespace

std::string CompetitionUrl(const PageRequest& request, std::string_view path,
                           const std::vector<std::pair<std::string, std::string>>& more) {
  std::vector<std::pair<std::string, std::string>> query{{"c", request.competition}};
  if (const std::string list = request.Value("list"); !list.empty())
    query.emplace_back("list", list);
  query.insert(query.end(), more.begin(), more.end());
  return PageUrl(path, query);
}

void CompetitionFields(Html& html, const PageRequest& request) {
  HiddenField(html, "c", request.competition);
  if (const std::string list = request.Value("list"); !list.empty())
    HiddenField(html, "list", list);
}

std::optional<PageReply> MissingCompetition(PageRequest& request) {
  PooledSession* database = request.Database();
  const std::optional<bool> exists =
      database != nullptr ? CompetitionExists(*database, request.competition) : std::nullopt;
  // No value means that the database gave no answer, which must not be shown as a missing
  // competition; only false leads to the 404 page.
  if (!exists) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  if (!*exists) return NotFoundPage(request);
  return std::nullopt;
}

void EventFields(Html& html, std::string_view form, std::string_view date, std::string_view numnum,
                 bool one_digit, bool required) {
  FieldOptions date_options = FieldOptions()
                                  .Most(8)
                                  .Placeholder("20240518")
                                  .Hint("YYYYMMDD, as the mini-program asks for the event.");
  date_options.required = required;
  TextField(html, form, "Event date", "date", date, date_options);
  FieldOptions number_options;
  number_options.required = required;
  TextField(html, form, "Event number", "numnum", numnum,
            number_options.Most(one_digit ? 1 : 4)
                .Placeholder("1")
                .Hint(one_digit ? "One digit: the regulation and certificate words read one."
                                : "1 to 4 digits: the event's number on its date."));
}

void FileField(Html& html, std::string_view form, std::string_view label, std::string_view name,
               bool multiple, std::string_view accept, std::string_view hint) {
  const std::string id = FieldId(form, name);
  auto field = html.Block("p", {{"class", "field"}});
  html.Element("label", {{"for", id}}, label);
  html.Void(
      "input",
      {{"type", "file"}, {"id", id}, {"name", name}, {"accept", accept}, {"multiple", multiple}});
  if (!hint.empty()) html.Element("small", {{"class", "hint"}}, hint);
}

// An unticked box sends no field at all, so whoever reads the form has to take absence for "no".
void CheckBox(Html& html, std::string_view form, std::string_view label, std::string_view name,
              bool checked) {
  auto field = html.Block("p", {{"class", "field check"}});
  html.Void("input", {{"type", "checkbox"},
                      {"id", FieldId(form, name)},
                      {"name", name},
                      {"value", "1"},
                      {"checked", checked}});
  html.Element("label", {{"for", FieldId(form, name)}}, label);
}

void EncodingField(Html& html, std::string_view form, UploadEncoding chosen) {
  // The values sent here have to be the ones EncodingNamed knows and EncodingValue returns: a
  // changed spelling would be read as kDetect without an error.
  SelectField(
      html, form, "Encoding", "encoding",
      {{"detect", "Found out (UTF-8, else GBK; a byte-order mark says)",
        chosen == UploadEncoding::kDetect},
       {"utf-8", "UTF-8", chosen == UploadEncoding::kUtf8},
       {"gbk", "GBK (Excel and Notepad on Chinese Windows)", chosen == UploadEncoding::kGbk}});
}

UploadEncoding EncodingNamed(std::string_view value) {
  if (value == "utf-8") return UploadEncoding::kUtf8;
  if (value == "gbk") return UploadEncoding::kGbk;
  return UploadEncoding::kDetect;
}

std::string_view EncodingValue(UploadEncoding encoding) {
  // Without a default label a compiler can warn when an enumerator is added; kDetect leaves the
  // switch for the return below.
  switch (encoding) {
    case UploadEncoding::kUtf8:
      return "utf-8";
    case UploadEncoding::kGbk:
      return "gbk";
    case UploadEncoding::kDetect:
      break;
  }
  return "detect";
}

void CarriedText(Html& html, std::string_view form, std::string_view label, std::string_view name,
                 std::string_view text) {
  const std::string id = FieldId(form, name);
  auto field = html.Block("p", {{"class", "field"}});
  html.Element("label", {{"for", id}}, label);
  // White space inside a textarea is part of its value, so between the two tags only the line end
  // and the text are written.
  html.Open("textarea", {{"id", id},
                         {"name", name},
                         {"rows", "16"},
                         {"class", "carried"},
                         {"spellcheck", "false"},
                         {"maxlength", std::to_string(kMostCarriedCharacters)}});
  // A browser drops one line end right after the tag: this one, not the text's own.
  html.Markup("\n");
  html.Text(text);
  html.Close("textarea");
}

PreviewText ReadPreviewText(const PageRequest& request, UploadEncoding encoding) {
  PreviewText text;
  std::string_view bytes;
  if (const std::vector<const FormFile*> files = request.form.Files("file"); !files.empty()) {
    // Only the first file is read, and it wins over pasted text even when it is empty.
    bytes = files.front()->bytes;
  } else {
    // bytes is a view, so it has to point into the request's own fields and not at a temporary
    // copy. If "text" comes twice, the last one counts.
    for (const auto& [name, value] : request.form.Fields()) {
      if (name == "text") bytes = value;
    }
  }
  if (bytes.empty()) {
    text.error = "Choose a file or paste the text.";
    return text;
  }
  UploadedText read = ReadUploadedText(bytes, encoding);
  if (!read.utf8) {
    text.error = std::move(read.error);
    return text;
  }
  // Looked through before the move below takes the text away. utf8 is filled even when a problem
  // is found, so callers have to test error first.
  text.error = CarryProblem(*read.utf8);
  text.utf8 = std::move(*read.utf8);
  text.read_as = std::move(read.encoding);
  return text;
}

// An event counts as held when the store has either its certificate folder or its photo folder, so
// photos published alone are enough. The flag lets the access decision tell a fresh event from one
// whose files came before any binding.
StoreTarget EventTarget(const StoreRoot& store, std::string_view date, std::string_view numnum) {
  const std::string event = EventKey(date, numnum);
  int error = 0;
  const bool holds = static_cast<bool>(store.OpenFolder(CertificateEventFolder(event), &error)) ||
                     static_cast<bool>(store.OpenFolder(PhotoEventFolder(event), &error));
  return {StoreThing::kEvent, event,
          "event " + std::string(date) + " number " + std::string(numnum), holds};
}

StoreTarget NoticeTarget(const StoreRoot& store, std::string_view name) {
  return {StoreThing::kNotice, std::string(name), "the notice " + std::string(name),
          static_cast<bool>(store.OpenFile(NoticeFile(name)))};
}

namespace {

// Turns an access decision into the answer a page shows. Callers without a database pass {}, so a
// default StoreDecision has to end in the 503 below.
StoreChange Decided(const StoreDecision& decision, const StoreTarget& target) {
  switch (decision.access) {
    case StoreAccess::kAllowed:
      return {200, "", decision.bound};
    case StoreAccess::kOtherCompetition:
      return {403, "The store's " + target.shown +
                       " belongs to another competition: it is published from that "
                       "competition's pages."};
    case StoreAccess::kHeldBefore:
      return {403, "The store holds " + target.shown +
                       " from before, bound to no competition, and its files may be another "
                       "event's: an admin can bind it to this competition on its Store events "
                       "page."};
    case StoreAccess::kDatabaseFailed:
      break;
  }
  return {503, "The console cannot reach its database just now: nothing was changed."};
}

}  // namespace

StoreChange CheckStoreAccess(PageRequest& request, const StoreTarget& target) {
  PooledSession* database = request.Database();
  if (database == nullptr) return Decided({}, target);
  // Here bind is false and no transaction is opened, so the answer may be out of date by the time
  // of the publish; ChangeStore decides again.
  return Decided(DecideStoreAccess(*database, target.thing, target.name, request.competition,
                                   request.IsAdmin(), target.store_holds, false, request.now),
                 target);
}

StoreChange ChangeStore(PageRequest& request, const ConsoleContext& context,
                        const StoreTarget& target, bool bind, const std::string& action,
                        const std::string& row, const std::string& detail,
                        const std::function<std::string()>& change, int failure_status) {
  PooledSession* database = request.Database();
  if (database == nullptr) return Decided({}, target);
  // The binding, the entry and the store's change stand or fall together, but for the
  // store's change itself, which cannot be rolled back: it comes last.
  DbTransaction transaction(*database);
  if (!transaction.Began()) return Decided({}, target);
  // Decided inside the transaction, so a binding made here is undone with the rest when a later
  // step returns early.
  StoreChange outcome =
      Decided(DecideStoreAccess(*database, target.thing, target.name, request.competition,
                                request.IsAdmin(), target.store_holds, bind, request.now),
              target);
  if (!outcome.ok()) return outcome;
  // Written before the change, so that a failing audit log stops it while the store is still
  // untouched.
  if (!request.Audit(*database, action, request.competition, row, detail)) {
    return {503, "The audit log cannot be written just now: nothing was changed."};
  }
  std::string why = change();
  // Returning without Commit drops the binding and the audit entry, so a refused upload leaves
  // neither.
  if (!why.empty()) return {failure_status, std::move(why)};
  // By now the store has changed and cannot be put back, so the answer is 500 and the error log
  // takes the place of the lost entry.
  if (!transaction.Commit()) {
    context.log.LogFailure(kAuditLabel, kWhere,
                           action + " " + row + " for \"" + request.competition + "\" by " +
                               (request.account != nullptr ? request.account->name : "") +
                               " was done, but its audit entry was lost at the commit");
    return {500,
            "The change was made, but the database failed as its audit entry was written: "
            "the entry is lost (the error log has it)."};
  }
  return outcome;
}

}  // namespace ludora
