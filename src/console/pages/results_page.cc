// An event's result files, the ones "protocolinquiry" searches: upload a text or a CSV in
// UTF-8 or GBK, see what the inquiry will answer for every code (console/result_publish.h
// reads the prepared file back through the inquiry's own code), then publish it; and
// remove a result file. The preview keeps nothing on the server: it puts the text, read
// into UTF-8, into its publish form, which sends it back to be prepared again and
// written, so what is written is what was shown.
#include "console/layout.h"
#include "console/page_table.h"
#include "console/pages/publish_form.h"
#include "console/publish_names.h"
#include "console/result_publish.h"
#include "data/store_layout.h"

namespace ludora {
namespace {

// Reads the choices of a request into a ResultForm, turns that and the text into a ResultUpload,
// and lets PrepareResults say what the store would hold. Show, preview and publish go through
// shared templates that call back into ResultPages; removal has no text to carry and is handled
// here alone. Between requests the state travels in the forms' own fields, so a publish starts
// again from the text it was sent. Writing and deleting both run as a callback of ChangeStore,
// which is given the event they touch and the words that describe the change.
constexpr std::string_view kPage = "/competition/results";

// The form's choices, from the upload form, the publish form or a link.
struct ResultForm {
  // Kept as the strings that were sent, not yet checked. RemoveResultsPage checks them before it
  // builds a path from them.
  std::string date;
  std::string numnum;
  std::string letter = "A";
  ResultFormat format = ResultFormat::kText;
  UploadEncoding encoding = UploadEncoding::kDetect;
  bool heading = true;
};

// Whatever a request leaves out falls back to a usable choice, so a bare link still draws a
// complete form. A format other than "csv" counts as text.
ResultForm ReadResultForm(const PageRequest& request) {
  ResultForm form;
  form.date = request.Value("date");
  form.numnum = request.Value("numnum");
  // The "Start again" link sends a date and a number but no letter; the empty value must not
  // overwrite the default A.
  if (const std::string letter = request.Value("letter"); !letter.empty()) form.letter = letter;
  form.format = request.Value("format") == "csv" ? ResultFormat::kCsv : ResultFormat::kText;
  form.encoding = EncodingNamed(request.Value("encoding"));
  // An unticked box sends nothing: a form that was sent without it asks for no heading.
  form.heading = request.form.Fields().empty() || request.form.Value("heading") == "1";
  return form;
}

// The encoding is a parameter of its own, apart from form.encoding: preview and publish hold text
// that is UTF-8 already and pass kUtf8, whatever the upload was first read as.
ResultUpload UploadOf(const ResultForm& form, std::string_view bytes, UploadEncoding encoding) {
  ResultUpload upload;
  upload.date = form.date;
  upload.numnum = form.numnum;
  upload.letter = form.letter;
  upload.format = form.format;
  upload.encoding = encoding;
  upload.csv_heading = form.heading;
  upload.bytes = bytes;
  return upload;
}

// Names the file in titles and messages: letter B, date 20240501 and number 3 give "result file B
// of event 20240501 number 3". A preview needs a title even when the letter is not valid, hence
// the '?' in place of a dereference.
std::string FileName(const ResultForm& form) {
  const std::optional<char> letter = ResultLetter(form.letter);
  return "result file " + std::string(1, letter.value_or('?')) + " of event " + form.date +
         " number " + form.numnum;
}

void FormatFields(Html& body, std::string_view id, const ResultForm& form) {
  std::vector<Choice> letters;
  for (char letter : kResultFileLetters) {
    const std::string text(1, letter);
    // An invalid letter makes ResultLetter return nullopt, which equals no char, so no choice is
    // marked as selected.
    letters.push_back({text, text, ResultLetter(form.letter) == letter});
  }
  SelectField(body, id, "Result file", "letter", letters);
  SelectField(
      body, id, "Format", "format",
      {{"text", "Text: rank, code, name, result, up to five more lines, ~",
        form.format == ResultFormat::kText},
       {"csv", "CSV: one row per participant, in that order", form.format == ResultFormat::kCsv}});
}

// Serves as the plain page and as the answer to a refused request: error goes on top, and form
// fills the fields again with what was sent.
PageReply ResultsPage(PageRequest& request, const ConsoleContext& context, int status,
                      std::string_view error, const ResultForm& form) {
  PooledSession* database = request.Database();
  // No session and a failed query both end as nullopt, which must not pass for "no bindings": that
  // would tell the organiser that there are no files. The 503 below then takes the place of the
  // status and error passed in.
  const std::optional<std::vector<StoreBinding>> bindings =
      database != nullptr ? BindingsOf(*database, request.competition) : std::nullopt;
  if (!bindings) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  Html body;
  if (!error.empty()) Notice(body, error, true);
  body.Element("p", {{"class", "muted"}},
               "\"protocolinquiry\" answers a participant's code from the event's result "
               "files, A first, then B and on to H: the first record with the code answers. "
               "Codes are stored in capitals, as the inquiry looks them up. You see what it "
               "will answer before anything is published.");
  {
    // The braces end the form's block before the next heading; a field written after them would
    // fall outside the form.
    auto upload = PostForm(body, request, "/competition/results/preview", "results", true);
    CompetitionFields(body, request);
    EventFields(body, "results", form.date, form.numnum, false);
    FormatFields(body, "results", form);
    CheckBox(body, "results", "A CSV's first row names the columns", "heading", form.heading);
    EncodingField(body, "results", form.encoding);
    FileField(body, "results", "File", "file", false, ".txt,.csv,text/plain,text/csv");
    // 1 << 20 is 1,048,576, the 1 MiB of the label. The box starts empty even after an error, as
    // ResultForm does not hold the text.
    TextArea(body, "results", "Or paste the text (up to 1 MiB; upload a file for more)", "text", "",
             1 << 20);
    SubmitButton(body, "results", "Preview");
  }

  body.Element("h2", "Result files of this competition's events");
  struct Listed {
    std::string date, numnum, path;
    char letter;
  };
  // Gathered before anything is drawn, so that an empty list gets a sentence instead of a table
  // with no rows.
  std::vector<Listed> files;
  for (const StoreBinding& binding : *bindings) {
    // An event's name is its date in eight characters followed by its number: "202405013" is date
    // 20240501, number 3. A name of eight characters or fewer has no number, and one shorter than
    // eight would make substr(8) throw.
    if (binding.thing != StoreThing::kEvent || binding.name.size() <= 8) continue;
    for (char letter : kResultFileLetters) {
      std::string path = ResultFile(binding.name, letter);
      // Opening serves as the test of existence; the opened file is dropped at once. The cost is
      // one attempt per letter for each event bound to the competition.
      if (context.store.OpenFile(path)) {
        files.push_back(
            {binding.name.substr(0, 8), binding.name.substr(8), std::move(path), letter});
      }
    }
  }
  if (files.empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-result-files"}},
                 "No result file of this competition's events is in the store.");
    return PageWith(request, "Results", body, status);
  }
  {
    auto table = body.Block("table", {{"id", "result-files"}});
    {
      auto head = body.Block("tr");
      for (const char* title : {"Event date", "Number", "File", ""}) body.Element("th", title);
    }
    for (const Listed& file : files) {
      auto row = body.Block("tr");
      body.Element("td", file.date);
      body.Element("td", file.numnum);
      body.Element("td", std::string(1, file.letter) + " (" + file.path + ")");
      auto cell = body.Block("td");
      // Date, number and letter together keep the ids of the rows' forms apart, since one event
      // can have several files in the table.
      const std::string id = "remove-results-" + EventKey(file.date, file.numnum) + file.letter;
      auto remove = PostForm(body, request, "/competition/results/remove", id);
      CompetitionFields(body, request);
      // The form sends the parts and not the path; RemoveResultsPage checks them and builds the
      // path again.
      HiddenField(body, "date", file.date);
      HiddenField(body, "numnum", file.numnum);
      HiddenField(body, "letter", std::string(1, file.letter));
      SubmitButton(body, id, "Remove", {}, true);
    }
  }
  return PageWith(request, "Results", body, status);
}

// The preview of utf8 (the upload read into UTF-8, read_as saying how it came) as the
// inquiry will answer it, with the form that publishes it. error: why the publish just
// sent was refused, shown in place of the preview's own.
PageReply PreviewPage(PageRequest& request, const ConsoleContext& context, const ResultForm& form,
                      const std::string& utf8, const std::string& read_as, std::string error,
                      int status) {
  // Prepared again on every call, also when a publish has just been refused, so the table reflects
  // the store as it is now.
  const PreparedResults prepared =
      PrepareResults(context.store, UploadOf(form, utf8, UploadEncoding::kUtf8));
  // A refused publish arrives with error set: its records are still shown if the text prepares
  // well, but without the Publish button, so the way on is another preview.
  bool may_publish = prepared.ok() && error.empty();
  if (prepared.ok() && error.empty()) {
    // Asked at the preview so that an organiser without access to the event learns it before
    // pressing Publish. The refusal brings its own status, which replaces the caller's.
    const StoreChange access =
        CheckStoreAccess(request, EventTarget(context.store, form.date, form.numnum));
    if (!access.ok()) {
      error = access.error;
      status = access.status;
      may_publish = false;
    }
  }
  // An error passed in or an access refusal comes first; the preparation's own error fills in when
  // neither was set.
  if (error.empty()) error = prepared.error;

  Html body;
  if (!error.empty()) Notice(body, error, true);
  if (prepared.ok()) {
    body.Element("p", {{"id", "results-summary"}},
                 "It becomes " + prepared.store_path + ": " +
                     std::to_string(prepared.records.size()) + " results, read as " + read_as +
                     ".");
    if (prepared.replaces) {
      body.Element("p", {{"id", "results-replaces"}, {"class", "error"}},
                   "It replaces the result file that is there now.");
    }
    if (!prepared.notes.empty()) {
      auto notes = body.Block("ul", {{"id", "results-notes"}});
      for (const std::string& note : prepared.notes) body.Element("li", note);
    }
    auto table = body.Block("table", {{"id", "results-preview"}});
    {
      auto head = body.Block("tr");
      for (const char* title :
           {"Line", "Rank", "Code", "Name", "Result", "\"protocolinquiry\" answers"}) {
        body.Element("th", title);
      }
    }
    for (const ResultPreviewRecord& record : prepared.records) {
      auto row = body.Block("tr");
      body.Element("td", {{"class", "number"}}, std::to_string(record.source_line));
      for (const std::string* text : {&record.rank, &record.code, &record.name, &record.result}) {
        body.Element("td", *text);
      }
      if (record.answered) {
        body.Element("td", record.sentence);
      } else {
        body.Element("td", {{"class", "muted"}}, "(another record answers this code)");
      }
    }
  }
  {
    // Drawn even when the text could not be prepared, so that it can be corrected in place without
    // another upload.
    auto publish = PostForm(body, request, "/competition/results/publish", "results-publish");
    CompetitionFields(body, request);
    HiddenField(body, "date", form.date);
    HiddenField(body, "numnum", form.numnum);
    HiddenField(body, "letter", form.letter);
    HiddenField(body, "format", form.format == ResultFormat::kCsv ? "csv" : "text");
    // Sent as "0" rather than left out, which keeps the choice explicit; ReadResultForm takes just
    // "1" as ticked.
    HiddenField(body, "heading", form.heading ? "1" : "0");
    HiddenField(body, "read_as", read_as);
    CarriedText(body, "results-publish",
                "The text, as it will be published (edit it and preview again)", "text", utf8);
    // Both buttons post to the publish path; the second one carries "again".
    if (may_publish) SubmitButton(body, "results-publish", "Publish");
    SubmitButton(body, "results-publish", "Preview again", "again");
  }
  Link(body, CompetitionUrl(request, kPage, {{"date", form.date}, {"numnum", form.numnum}}),
       "Start again", "results-start-again");
  // The status counts only together with an error. PublishCarried passes 400 with an empty error:
  // the preparation fails here again, its error fills the gap, and the 400 stands.
  return PageWith(request, "Preview of " + FileName(form), body, error.empty() ? 200 : status);
}

// Publishes the text a preview's form sent back, prepared again.
PageReply PublishCarried(PageRequest& request, const ConsoleContext& context,
                         const ResultForm& form, const std::string& text,
                         const std::string& read_as) {
  const ResultUpload upload = UploadOf(form, text, UploadEncoding::kUtf8);
  // Done before ChangeStore so that a bad text goes back as a 400 preview with nothing attempted,
  // and so that the description of the change can give the path and the number of records.
  const PreparedResults prepared = PrepareResults(context.store, upload);
  if (!prepared.ok()) return PreviewPage(request, context, form, text, read_as, "", 400);
  // Filled inside the callback and read after it, for the count and the replacement that the final
  // message reports.
  PreparedResults published;
  // Publishing passes true where removal passes false, and outcome.bound is reported just here: a
  // publish can make the event this competition's. Dereferencing the letter relies on the ok()
  // check above having turned back a form with an invalid one.
  const StoreChange outcome = ChangeStore(
      request, context, EventTarget(context.store, form.date, form.numnum), true, "results-publish",
      EventKey(form.date, form.numnum) + *ResultLetter(form.letter),
      prepared.store_path + ", " + std::to_string(prepared.records.size()) + " results, read as " +
          read_as + (prepared.replaces ? ", replacing the file there" : ""),
      [&] {
        // The callback's string is its verdict: empty means written, anything else is the error
        // that ChangeStore is given.
        published = PublishResults(context.store, upload);
        return published.error;
      },
      500);
  if (!outcome.ok()) {
    return PreviewPage(request, context, form, text, read_as, outcome.error, outcome.status);
  }
  return Redirect(CompetitionUrl(request, kPage),
                  "Published " + FileName(form) + ": " + std::to_string(published.records.size()) +
                      " results" +
                      (published.replaces ? ", in place of the file that was there" : "") +
                      (outcome.bound ? "; the event is now this competition's" : "") + ".");
}

// Plugs this page into the shared upload templates at compile time. The names and signatures are
// what the templates call, so a change to one of these functions must fit them too.
struct ResultPages {
  using Form = ResultForm;
  static constexpr auto ReadForm = &ReadResultForm;
  static constexpr auto Page = &ResultsPage;
  static constexpr auto Preview = &PreviewPage;
  static constexpr auto Publish = &PublishCarried;
};

}  // namespace

PageReply ShowResults(PageRequest& request, const ConsoleContext& context) {
  return ShowUploadPage<ResultPages>(request, context);
}

PageReply PreviewResultsPage(PageRequest& request, const ConsoleContext& context) {
  return PreviewUploadPage<ResultPages>(request, context);
}

// The templates reach PublishCarried through ResultPages::Publish, with the text that the
// preview's form carried.
PageReply PublishResultsPage(PageRequest& request, const ConsoleContext& context) {
  return PublishUploadPage<ResultPages>(request, context);
}

// Checks date, number and letter in that order and reports the first that fails, on the list page
// with the form filled in.
PageReply RemoveResultsPage(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  const ResultForm form = ReadResultForm(request);
  std::string error = CheckEventDate(form.date);
  if (error.empty()) error = CheckEventNumber(form.numnum);
  const std::optional<char> letter = ResultLetter(form.letter);
  // Every path with an empty letter returns at the next check, which is what lets the code below
  // dereference it.
  if (error.empty() && !letter) error = "the result file must be one of A to H";
  if (!error.empty()) return ResultsPage(request, context, 400, error, form);
  const std::string event = EventKey(form.date, form.numnum);
  const std::string path = ResultFile(event, *letter);
  // A file that is already gone, say removed from a second tab, gets a message on the list page,
  // and ChangeStore is not called for it.
  if (!context.store.OpenFile(path)) {
    return Redirect(CompetitionUrl(request, kPage), "The store holds no " + FileName(form) + ".",
                    true);
  }
  const StoreChange outcome = ChangeStore(
      request, context, EventTarget(context.store, form.date, form.numnum), false, "results-remove",
      event + *letter, path,
      [&] { return RemoveResults(context.store, form.date, form.numnum, form.letter); }, 500);
  if (!outcome.ok()) return ResultsPage(request, context, outcome.status, outcome.error, form);
  return Redirect(CompetitionUrl(request, kPage), "Removed " + FileName(form) + ".");
}

}  // namespace ludora
