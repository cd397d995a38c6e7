// Notices, the result lists with a title that "mreportselect" lists and "mreportin" shows
// ten records a page: upload a text in the notice layout or a CSV (whose heading the form
// gives), in UTF-8 or GBK, see the title and the pages as those words will send them
// (console/notice_publish.h reads the prepared file back through their own code), then
// publish it; the store's notices, and removing one. As for results, the preview keeps
// nothing on the server: its publish form sends the text back in UTF-8.
#include <set>

#include "console/layout.h"
#include "console/notice_publish.h"
#include "console/page_table.h"
#include "console/pages/publish_form.h"
#include "console/publish_names.h"
#include "data/store_layout.h"

namespace ludora {
namespace {

// Lists the store's notices and takes a new one from upload through preview to publication, or
// removes one. The first three pages run through the shared templates of publish_form.h, which get
// this file's functions from NoticePages; removal is handled here directly. Each request reads its
// fields afresh into a NoticeForm, and the preview's form carries the whole text and heading on to
// the next step. PreviewPage and PublishCarried both prepare the notice again from that text, so
// what is shown and what is written come from the same preparation. Changes to the store go
// through ChangeStore, and a refused one returns to the page it came from with the error.
constexpr std::string_view kPage = "/competition/notices";

// The defaults are those of a blank upload form; RemoveNoticePage passes such a form when it shows
// the list again with an error.
struct NoticeForm {
  std::string name;
  NoticeFormat format = NoticeFormat::kText;
  UploadEncoding encoding = UploadEncoding::kDetect;
  std::string first_line;
  std::string title;
  std::string subtitle;
  bool heading = true;
};

NoticeForm ReadNoticeForm(const PageRequest& request) {
  NoticeForm form;
  form.name = request.Value("name");
  // Only "csv" selects CSV; a missing or unknown format is read as text.
  form.format = request.Value("format") == "csv" ? NoticeFormat::kCsv : NoticeFormat::kText;
  form.encoding = EncodingNamed(request.Value("encoding"));
  form.first_line = request.Value("firstline");
  form.title = request.Value("title");
  form.subtitle = request.Value("subtitle");
  // An unticked box sends nothing: a form that was sent without it asks for no heading.
  form.heading = request.form.Fields().empty() || request.form.Value("heading") == "1";
  return form;
}

// The encoding is a parameter because form.encoding is what the user chose for the original
// upload, while text carried by a preview is already UTF-8. Both callers here therefore pass
// kUtf8.
NoticeUpload UploadOf(const NoticeForm& form, std::string_view bytes, UploadEncoding encoding) {
  NoticeUpload upload;
  upload.name = form.name;
  upload.format = form.format;
  upload.encoding = encoding;
  upload.bytes = bytes;
  upload.first_line = form.first_line;
  upload.title = form.title;
  upload.subtitle = form.subtitle;
  upload.csv_heading = form.heading;
  return upload;
}

void HeadingFields(Html& body, std::string_view id, const NoticeForm& form) {
  body.Element("p", {{"class", "muted"}},
               "For a CSV, the notice's heading: its first line, and the title and subtitle "
               "that \"mreportselect\" lists as title--subtitle. A text brings its own heading.");
  TextField(body, id, "First line", "firstline", form.first_line,
            FieldOptions().Most(255).Placeholder("2024-05-19"));
  TextField(body, id, "Title", "title", form.title,
            FieldOptions().Most(255).Placeholder("2024西湖10公里"));
  TextField(body, id, "Subtitle", "subtitle", form.subtitle,
            FieldOptions().Most(255).Placeholder("男子组成绩公示"));
}

// Draws the upload form above the list of notices. It also answers failed requests: status and
// error are then those of the failure, and form refills the fields.
PageReply NoticesPage(PageRequest& request, const ConsoleContext& context, int status,
                      std::string_view error, const NoticeForm& form) {
  PooledSession* database = request.Database();
  // A missing database and a failed read both leave an empty optional, so the one check below
  // covers both. Without the bindings the page could not tell whose notices these are, so it shows
  // none.
  const std::optional<std::vector<StoreBinding>> mine =
      database != nullptr ? BindingsOf(*database, request.competition) : std::nullopt;
  const std::optional<std::vector<StoreBinding>> all =
      database != nullptr ? AllBindings(*database, StoreThing::kNotice) : std::nullopt;
  if (!mine || !all) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  // A competition can be bound to other things in the store as well, so only bindings of notices
  // count; another thing of the same name must not make a notice look like its own.
  std::set<std::string> own;
  for (const StoreBinding& binding : *mine) {
    if (binding.thing == StoreThing::kNotice) own.insert(binding.name);
  }

  Html body;
  if (!error.empty()) Notice(body, error, true);
  {
    auto upload = PostForm(body, request, "/competition/notices/preview", "notice", true);
    CompetitionFields(body, request);
    TextField(
        body, "notice", "Name", "name", form.name,
        FieldOptions()
            .Required()
            .Most(64)
            .Placeholder("2024xihu10k")
            .Hint("Letters, digits, _ and -: the mini-program asks for the notice by this name. "
                  "A notice of the same name is replaced."));
    SelectField(body, "notice", "Format", "format",
                {{"text", "Text: a heading, ~, then rank, code, name, result, ..., ~ per record",
                  form.format == NoticeFormat::kText},
                 {"csv", "CSV: one row per participant (rank, code, name, result, ...)",
                  form.format == NoticeFormat::kCsv}});
    CheckBox(body, "notice", "A CSV's first row names the columns", "heading", form.heading);
    HeadingFields(body, "notice", form);
    EncodingField(body, "notice", form.encoding);
    FileField(body, "notice", "File", "file", false, ".txt,.csv,text/plain,text/csv");
    // 1 << 20 is 1,048,576, the 1 MiB the label speaks of. The area starts empty even after an
    // error, so pasted text is not refilled here; the preview's form is what carries it.
    TextArea(body, "notice", "Or paste the text (up to 1 MiB; upload a file for more)", "text", "",
             1 << 20);
    SubmitButton(body, "notice", "Preview");
  }

  body.Element("h2", "Notices in the store");
  // The rows come from the store and not from the bindings, so a notice that no competition is
  // bound to is listed too, with "none" as its competition.
  const std::vector<NoticeEntry> notices = ListNotices(context.store);
  if (notices.empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-notices"}}, "The store holds no notice.");
    return PageWith(request, "Notices", body, status);
  }
  {
    auto table = body.Block("table", {{"id", "notices"}});
    {
      auto head = body.Block("tr");
      for (const char* title :
           {"Name", "Title, as \"mreportselect\" lists it", "Competition", ""}) {
        body.Element("th", title);
      }
    }
    for (const NoticeEntry& notice : notices) {
      auto row = body.Block("tr", {{"id", "notice-row-" + notice.filename}});
      body.Element("td", notice.filename);
      body.Element("td", notice.title);
      const bool is_own = own.contains(notice.filename);
      std::string owner;
      for (const StoreBinding& binding : *all) {
        if (binding.name == notice.filename) owner = binding.competition;
      }
      if (is_own) {
        body.Element("td", "this competition");
      } else if (owner.empty()) {
        body.Element("td", {{"class", "muted"}}, "none");
      } else {
        // Only an administrator sees which other competition holds the notice; others learn just
        // that one does.
        body.Element("td", {{"class", "muted"}}, request.IsAdmin() ? owner : "another competition");
      }
      auto cell = body.Block("td");
      // The name is checked as well because the store may list a file whose name RemoveNoticePage
      // would refuse; such a row gets no button, even for an administrator.
      if ((is_own || request.IsAdmin()) && CheckNoticeName(notice.filename).empty()) {
        const std::string id = "remove-notice-" + notice.filename;
        auto remove = PostForm(body, request, "/competition/notices/remove", id);
        CompetitionFields(body, request);
        HiddenField(body, "name", notice.filename);
        SubmitButton(body, id, "Remove", {}, true);
      }
    }
  }
  return PageWith(request, "Notices", body, status);
}

// Shows a preview, and also takes back a publication that failed. utf8 is the text already
// converted, and read_as says which encoding it was read as, for display and for the next form.
// status counts only if there is an error, the caller's or one found here; otherwise the answer is
// 200.
PageReply PreviewPage(PageRequest& request, const ConsoleContext& context, const NoticeForm& form,
                      const std::string& utf8, const std::string& read_as, std::string error,
                      int status) {
  const PreparedNotice prepared =
      PrepareNotice(context.store, UploadOf(form, utf8, UploadEncoding::kUtf8));
  // An error from the caller bars publishing even when the text itself prepares well, as after a
  // failed write to the store.
  bool may_publish = prepared.ok() && error.empty();
  if (may_publish) {
    // Asked already at the preview, so that a user who may not change this notice learns it before
    // pressing Publish. The pages below are still shown, only the button is left out.
    const StoreChange access = CheckStoreAccess(request, NoticeTarget(context.store, form.name));
    if (!access.ok()) {
      error = access.error;
      status = access.status;
      may_publish = false;
    }
  }
  // The caller's error or the access error comes first; the preparation's own is used only when
  // there is neither. PublishCarried relies on this when it passes an empty error.
  if (error.empty()) error = prepared.error;

  Html body;
  if (!error.empty()) Notice(body, error, true);
  if (prepared.ok()) {
    body.Element("p", {{"id", "notice-summary"}},
                 "It becomes " + prepared.store_path + ": " +
                     std::to_string(prepared.record_count) + " records, read as " + read_as + ".");
    {
      auto listed = body.Block("p", {{"id", "notice-listed"}});
      body.Text("\"mreportselect\" lists it as ");
      body.Element("b", {{"id", "notice-preview-title"}}, prepared.title);
    }
    if (prepared.replaces) {
      body.Element("p", {{"id", "notice-replaces"}, {"class", "error"}},
                   "It replaces the notice of that name that is there now.");
    }
    // Pages are numbered from 0 in the headings and in the table ids: with two pages they read
    // page 0 and page 1.
    for (size_t page = 0; page < prepared.pages.size(); ++page) {
      body.Element("h2", "\"mreportin\" page " + std::to_string(page));
      auto table = body.Block("table", {{"id", "notice-page-" + std::to_string(page)}});
      {
        auto head = body.Block("tr");
        for (const char* title : {"Rank", "Code", "Name", "Result"}) body.Element("th", title);
      }
      for (const NoticeRecord& record : prepared.pages[page]) {
        auto row = body.Block("tr");
        for (const std::string* text : {&record.rank, &record.code, &record.name, &record.result}) {
          body.Element("td", *text);
        }
      }
    }
  }
  {
    // The form is drawn even when the notice could not be prepared, so the text can be corrected
    // in place and previewed again without another upload.
    auto publish = PostForm(body, request, "/competition/notices/publish", "notice-publish");
    CompetitionFields(body, request);
    HiddenField(body, "name", form.name);
    HiddenField(body, "format", form.format == NoticeFormat::kCsv ? "csv" : "text");
    // Sent as "0" rather than left out, so the choice is explicit at the next step: ReadNoticeForm
    // takes only "1" as a heading once the form has fields.
    HiddenField(body, "heading", form.heading ? "1" : "0");
    HiddenField(body, "firstline", form.first_line);
    HiddenField(body, "title", form.title);
    HiddenField(body, "subtitle", form.subtitle);
    // The carried text is UTF-8 whatever the upload was, so the encoding first read has to travel
    // beside it to reach the audit detail and the second preview.
    HiddenField(body, "read_as", read_as);
    CarriedText(body, "notice-publish",
                "The text, as it will be published (edit it and preview again)", "text", utf8);
    if (may_publish) SubmitButton(body, "notice-publish", "Publish");
    SubmitButton(body, "notice-publish", "Preview again", "again");
  }
  Link(body, CompetitionUrl(request, kPage), "Start again", "notice-start-again");
  return PageWith(request, "Preview of the notice " + form.name, body,
                  error.empty() ? 200 : status);
}

// Publishes the text a preview's form sent back, prepared again.
PageReply PublishCarried(PageRequest& request, const ConsoleContext& context,
                         const NoticeForm& form, const std::string& text,
                         const std::string& read_as) {
  // One upload serves both the preparation here and the write below, so both work on the same text
  // and heading.
  const NoticeUpload upload = UploadOf(form, text, UploadEncoding::kUtf8);
  const PreparedNotice prepared = PrepareNotice(context.store, upload);
  // The empty error lets PreviewPage, which prepares the same text again, show the preparation's
  // own message with status 400.
  if (!prepared.ok()) return PreviewPage(request, context, form, text, read_as, "", 400);
  // Filled inside the callback, so it describes a notice only once ChangeStore has succeeded. The
  // detail given to ChangeStore has to exist before the write and is built from prepared; the
  // message to the user uses published, what was really written. An empty error from the callback
  // means success.
  PreparedNotice published;
  const StoreChange outcome = ChangeStore(
      request, context, NoticeTarget(context.store, form.name), true, "notice-publish", form.name,
      prepared.store_path + " \"" + prepared.title + "\", " +
          std::to_string(prepared.record_count) + " records, read as " + read_as +
          (prepared.replaces ? ", replacing the file there" : ""),
      [&] {
        published = PublishNotice(context.store, upload);
        return published.error;
      },
      500);
  if (!outcome.ok()) {
    return PreviewPage(request, context, form, text, read_as, outcome.error, outcome.status);
  }
  // A redirect, so reloading the page that follows does not publish again. A new notice of 120
  // records gives "Published the notice 2024xihu10k (its title): 120 records."
  return Redirect(CompetitionUrl(request, kPage),
                  "Published the notice " + form.name + " (" + published.title +
                      "): " + std::to_string(published.record_count) + " records" +
                      (published.replaces ? ", in place of the one that was there" : "") +
                      (outcome.bound ? "; the notice is now this competition's" : "") + ".");
}

// Gives the upload templates this file's form type and functions under fixed names; a function
// whose parameters change here must still fit the calls made there.
struct NoticePages {
  using Form = NoticeForm;
  static constexpr auto ReadForm = &ReadNoticeForm;
  static constexpr auto Page = &NoticesPage;
  static constexpr auto Preview = &PreviewPage;
  static constexpr auto Publish = &PublishCarried;
};

}  // namespace

PageReply ShowNotices(PageRequest& request, const ConsoleContext& context) {
  return ShowUploadPage<NoticePages>(request, context);
}

PageReply PreviewNoticePage(PageRequest& request, const ConsoleContext& context) {
  return PreviewUploadPage<NoticePages>(request, context);
}

PageReply PublishNoticePage(PageRequest& request, const ConsoleContext& context) {
  return PublishUploadPage<NoticePages>(request, context);
}

PageReply RemoveNoticePage(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  const NoticeForm form = ReadNoticeForm(request);
  // The name comes from the request, so it is checked before a store target is made from it.
  if (const std::string error = CheckNoticeName(form.name); !error.empty()) {
    return NoticesPage(request, context, 400, error, {});
  }
  // A notice may be gone by the time its button is pressed, for instance removed in another tab.
  // That is answered with a message on the list, and ChangeStore is not called.
  const StoreTarget target = NoticeTarget(context.store, form.name);
  if (!target.store_holds) {
    return Redirect(CompetitionUrl(request, kPage), "The store holds no notice " + form.name + ".",
                    true);
  }
  const StoreChange outcome = ChangeStore(
      request, context, target, false, "notice-remove", form.name, NoticeFile(form.name),
      [&] { return RemoveNotice(context.store, form.name); }, 500);
  if (!outcome.ok()) return NoticesPage(request, context, outcome.status, outcome.error, {});
  return Redirect(CompetitionUrl(request, kPage), "Removed the notice " + form.name + ".");
}

}  // namespace ludora
