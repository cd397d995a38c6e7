// What the pages that publish into the file store share: the fields of their forms (an
// event, a file, an encoding, a text carried from a preview to its publish), reading an
// upload, and the one course of every publish and removal: the account's access to the
// event or notice (console/store_owner.h), its audit entry and the change in one
// transaction, so that nothing is published or removed without its entry, and a refused
// upload binds nothing.
//
// Plain functions of the request being served.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console_context.h"
#include "console/html.h"
#include "console/page.h"
#include "console/store_owner.h"
#include "console/upload_text.h"

namespace ludora {

// The page of path for the request's competition ("c", and "list" when given), with more
// query values.
std::string CompetitionUrl(const PageRequest& request, std::string_view path,
                           const std::vector<std::pair<std::string, std::string>>& more = {});

// The hidden "c" and "list" of every form of a competition's page.
void CompetitionFields(Html& html, const PageRequest& request);

// A 404 page when the request's competition is in neither list (a 503 page when the
// database does not answer); nothing when it exists.
std::optional<PageReply> MissingCompetition(PageRequest& request);

// "FORM-date" and "FORM-numnum": an event of the store. one_digit: the regulation's and
// certificates' words read a number of one digit only. required: the browser asks for
// both before it sends the form.
void EventFields(Html& html, std::string_view form, std::string_view date, std::string_view numnum,
                 bool one_digit, bool required = true);

// "FORM-NAME": a file input; multiple takes many files at once.
void FileField(Html& html, std::string_view form, std::string_view label, std::string_view name,
               bool multiple, std::string_view accept, std::string_view hint = {});

// "FORM-NAME": a checkbox that sends NAME=1 when ticked.
void CheckBox(Html& html, std::string_view form, std::string_view label, std::string_view name,
              bool checked);

// "FORM-encoding": what an uploaded text is in, and its form value ("detect", "utf-8",
// "gbk"); an unknown value is kDetect.
void EncodingField(Html& html, std::string_view form, UploadEncoding chosen);
UploadEncoding EncodingNamed(std::string_view value);
std::string_view EncodingValue(UploadEncoding encoding);

// "FORM-NAME": a large textarea holding text exactly, for a preview's text that its
// publish form sends back as UTF-8.
void CarriedText(Html& html, std::string_view form, std::string_view label, std::string_view name,
                 std::string_view text);

// The upload of a preview's form (its file "file", else its pasted "text"), read in
// encoding into the UTF-8 text the preview's publish form will carry. A control character
// other than a tab or a line end cannot stand in a page, and is refused with its line.
struct PreviewText {
  std::string utf8;
  std::string read_as;  // the encoding it was read in
  std::string error;    // why it cannot be previewed; "" when it can
};
PreviewText ReadPreviewText(const PageRequest& request, UploadEncoding encoding);

// The steps of a text that is previewed before it is published (results, notices), for
// Pages, a struct of its page's own parts:
//   Form                      the form's choices, with its `encoding`
//   ReadForm(request)         them, from a form or a link
//   Page(request, context, status, error, form)
//                             the page with its upload form
//   Preview(request, context, form, utf8, read_as, error, status)
//                             the preview of utf8 with its publish form (error: why a
//                             publish was refused, answered with status)
//   Publish(request, context, form, utf8, read_as)
//                             publishes what a preview's form sent back
template <typename Pages>
PageReply ShowUploadPage(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  return Pages::Page(request, context, 200, "", Pages::ReadForm(request));
}

template <typename Pages>
PageReply PreviewUploadPage(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  const typename Pages::Form form = Pages::ReadForm(request);
  const PreviewText text = ReadPreviewText(request, form.encoding);
  if (!text.error.empty()) return Pages::Page(request, context, 400, text.error, form);
  return Pages::Preview(request, context, form, text.utf8, text.read_as, "", 400);
}

// A preview's publish form: its "Preview again" shows the text it sent anew.
template <typename Pages>
PageReply PublishUploadPage(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  const typename Pages::Form form = Pages::ReadForm(request);
  const std::string text = request.form.Value("text");
  const std::string read_as = request.form.Value("read_as");
  if (request.form.Has("again"))
    return Pages::Preview(request, context, form, text, read_as, "", 400);
  return Pages::Publish(request, context, form, text, read_as);
}

// An event or a notice of the store as the access to it is decided.
struct StoreTarget {
  StoreThing thing = StoreThing::kEvent;
  std::string name;          // its binding's name: the event key, or the notice's name
  std::string shown;         // how messages name it: "event 20240518 number 1"
  bool store_holds = false;  // the store holds files of it now
};
// For date and numnum already checked (publish_names.h).
StoreTarget EventTarget(const StoreRoot& store, std::string_view date, std::string_view numnum);
// For a name already checked.
StoreTarget NoticeTarget(const StoreRoot& store, std::string_view name);

// How a publish or removal went: error "" when done.
struct StoreChange {
  int status = 200;
  std::string error;
  bool bound = false;  // the target was bound to the request's competition by this change

  bool ok() const { return error.empty(); }
};

// Whether the request's account may publish into target for its competition, changing
// nothing (for a preview).
StoreChange CheckStoreAccess(PageRequest& request, const StoreTarget& target);

// The course of a change to the store, in one transaction: the access (binding target to
// the request's competition when bind and it belongs to none), the audit entry (action,
// row, detail, on the request's competition), then change, which changes the store and
// returns "" or why it changed nothing (answered with failure_status). The binding and
// the entry are rolled back when change changed nothing.
StoreChange ChangeStore(PageRequest& request, const ConsoleContext& context,
                        const StoreTarget& target, bool bind, const std::string& action,
                        const std::string& row, const std::string& detail,
                        const std::function<std::string()>& change, int failure_status = 400);

}  // namespace ludora
