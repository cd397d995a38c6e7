// An event's regulation (the Word document "protocolregulation=" hands out) and its
// participants' certificates (the JPEG pictures "protocolcertificate=" sends by a
// participant's 6-character name), published into the event's folder
// (console/document_publish.h); and what this competition's events hold of them. A
// certificate takes its name from its file's name (100001.jpg is 100001's), which is
// checked and never used as a path itself.
#include "console/document_publish.h"
#include "console/field_text.h"
#include "console/layout.h"
#include "console/page_table.h"
#include "console/pages/publish_form.h"
#include "console/publish_names.h"
#include "data/folder_scan.h"
#include "data/store_layout.h"

namespace ludora {
namespace {

// Where both publishing handlers redirect after success, so that a reload shows the documents and
// does not publish again.
constexpr std::string_view kPage = "/competition/documents";

// Names an event in messages: "20240501" and "1" give "event 20240501 number 1".
std::string EventShown(std::string_view date, std::string_view numnum) {
  return "event " + std::string(date) + " number " + std::string(numnum);
}

// Builds the page for a plain visit and for a refused or failed publication alike; the caller
// gives the status, the error and, for certificates, a reason per refused file. The bindings and
// the store are read afresh each time, so the table shows what is there after a failure. If the
// database is away, its 503 takes the place of the caller's status and error.
PageReply DocumentsPage(PageRequest& request, const ConsoleContext& context, int status,
                        std::string_view error, const std::vector<std::string>& refused = {}) {
  PooledSession* database = request.Database();
  const std::optional<std::vector<StoreBinding>> bindings =
      database != nullptr ? BindingsOf(*database, request.competition) : std::nullopt;
  if (!bindings) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  // After a refused publication these are the values just sent, so both forms come back filled in.
  // The chosen files have to be chosen again, because a browser does not let a page preset them.
  const std::string date = request.Value("date");
  const std::string numnum = request.Value("numnum");
  Html body;
  if (!error.empty()) Notice(body, error, true);
  if (!refused.empty()) {
    auto list = body.Block("ul", {{"id", "certificates-refused"}});
    for (const std::string& why : refused) body.Element("li", why);
  }
  body.Element("h2", "Regulation");
  {
    auto form = PostForm(body, request, "/competition/regulation", "regulation", true);
    CompetitionFields(body, request);
    EventFields(body, "regulation", date, numnum, true);
    // The field names, "file" here and "files" for the certificates, are the ones the two handlers
    // ask the form for; change them together.
    FileField(body, "regulation", "Word document", "file", false,
              ".doc,.rtf,application/msword,application/rtf",
              "A Word 97-2003 document (.doc) or RTF: the mini-program opens it as saicheng.doc. "
              "It replaces the event's regulation.");
    SubmitButton(body, "regulation", "Publish the regulation");
  }
  body.Element("h2", "Certificates");
  {
    auto form = PostForm(body, request, "/competition/certificates", "certificates", true);
    CompetitionFields(body, request);
    EventFields(body, "certificates", date, numnum, true);
    FileField(body, "certificates", "JPEG pictures", "files", true, ".jpg,.jpeg,image/jpeg",
              "Each named after its participant's 6 letters or digits, such as 100001.jpg. All "
              "of them are published, or none; a certificate of the same name is replaced.");
    SubmitButton(body, "certificates", "Publish the certificates");
  }

  body.Element("h2", "Documents of this competition's events");
  // What the store holds for one event; `event` is the binding's name, the date followed by the
  // number.
  struct Listed {
    std::string event;
    bool regulation = false;
    std::vector<std::string> certificates;
  };
  std::vector<Listed> events;
  for (const StoreBinding& binding : *bindings) {
    // The words read events of a one-digit number only.
    if (binding.thing != StoreThing::kEvent || binding.name.size() != 9) continue;
    // The file is opened only to learn whether it exists; its contents are not read here.
    Listed listed{
        binding.name, static_cast<bool>(context.store.OpenFile(RegulationFile(binding.name))), {}};
    // Certificates are found by scanning the event's folder, not from the database. A folder is
    // skipped even when its name passes the ".jpg" filter.
    for (const FolderEntry& entry :
         ScanStoreFolder(context.store, CertificateEventFolder(binding.name), ".jpg")) {
      if (!entry.is_folder) listed.certificates.push_back(EntryTitle(entry.name));
    }
    // Events with neither kind of document are left out of the table. `listed` is moved from here,
    // so nothing after this may use it.
    if (listed.regulation || !listed.certificates.empty()) events.push_back(std::move(listed));
  }
  if (events.empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-documents"}},
                 "No regulation or certificate of this competition's events is in the store.");
    return PageWith(request, "Regulations and certificates", body, status);
  }
  {
    // The extra braces end the table before the page is put together from `body`.
    auto table = body.Block("table", {{"id", "documents"}});
    {
      auto head = body.Block("tr");
      for (const char* title : {"Event date", "Number", "Regulation", "Certificates"}) {
        body.Element("th", title);
      }
    }
    for (const Listed& event : events) {
      auto row = body.Block("tr", {{"id", "documents-" + event.event}});
      // The filter above let through names of exactly 9 characters, so both cuts are in range:
      // "202405011" becomes "20240501" and "1".
      body.Element("td", event.event.substr(0, 8));
      body.Element("td", event.event.substr(8));
      body.Element("td", event.regulation ? "saicheng.doc" : "none");
      auto cell = body.Block("td");
      if (event.certificates.empty()) {
        body.Text("none");
        // Leaving the turn early still ends the cell and the row, since both belong to this turn
        // of the loop.
        continue;
      }
      // Folds the names away behind their count, so that an event with many certificates keeps a
      // short row.
      auto details = body.Block("details");
      body.Element("summary", std::to_string(event.certificates.size()) + " certificates");
      std::string all;
      for (const std::string& name : event.certificates) all += (all.empty() ? "" : ", ") + name;
      body.Text(all);
    }
  }
  return PageWith(request, "Regulations and certificates", body, status);
}

}  // namespace

PageReply ShowDocuments(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  return DocumentsPage(request, context, 200, "");
}

// Runs the checks in order, each only while `error` is still empty, so the user sees the first
// problem and nothing is written until all of them pass. The store change then goes through
// ChangeStore, which gets the event, the words for the audit log and the function that writes.
// Only the first file sent is used.
PageReply PublishRegulationPage(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  const std::string date = request.form.Value("date");
  const std::string numnum = request.form.Value("numnum");
  const std::vector<const FormFile*> files = request.form.Files("file");
  std::string error = CheckDocumentEvent(date, numnum);
  if (error.empty() && files.empty()) error = "Choose the regulation's Word document.";
  // `files.front()` is valid here because an empty `files` has already set `error` on the line
  // above.
  if (error.empty()) error = CheckRegulationDocument(files.front()->bytes);
  if (!error.empty()) return DocumentsPage(request, context, 400, error);
  // Filled by the function handed to ChangeStore, so it means something only once the outcome is
  // ok.
  DocumentPublished published;
  const StoreChange outcome = ChangeStore(
      request, context, EventTarget(context.store, date, numnum), true, "regulation-publish",
      EventKey(date, numnum),
      RegulationFile(EventKey(date, numnum)) + ", " + std::to_string(files.front()->bytes.size()) +
          " bytes",
      [&] {
        // The returned text is how ChangeStore learns of a failure: empty means the regulation was
        // written.
        published = PublishRegulation(context.store, date, numnum, files.front()->bytes);
        return published.error;
      },
      500);
  if (!outcome.ok()) return DocumentsPage(request, context, outcome.status, outcome.error);
  // Each clause appears only when it applies: whether a document was replaced, and whether this
  // publication bound the event to the competition.
  return Redirect(CompetitionUrl(request, kPage),
                  "Published the regulation of " + EventShown(date, numnum) +
                      (published.replaced ? ", in place of the one that was there" : "") +
                      (outcome.bound ? "; the event is now this competition's" : "") + ".");
}

// Sorts all the files by name before anything is written, so one bad name refuses the whole batch.
// After that a failure comes in two kinds: ChangeStore's outcome when nothing was published, and
// `published` itself when writing stopped partway.
PageReply PublishCertificatesPage(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  const std::string date = request.form.Value("date");
  const std::string numnum = request.form.Value("numnum");
  std::string error = CheckDocumentEvent(date, numnum);
  if (!error.empty()) return DocumentsPage(request, context, 400, error);
  std::vector<Certificate> certificates;
  std::vector<std::string> refused;
  for (const FormFile* file : request.form.Files("files")) {
    // The participant's name comes from the file's name alone; a file whose name does not fit is
    // collected with its reason, so that one answer reports them all.
    if (std::optional<std::string> name = CertificateNameOfFile(file->filename)) {
      certificates.push_back({std::move(*name), file->bytes});
    } else {
      refused.push_back(file->filename +
                        ": the file's name must be its participant's 6 letters or digits and "
                        ".jpg, such as 100001.jpg");
    }
  }
  // Each file went into exactly one of the two vectors, so their sizes add up to the number sent:
  // 2 refused and 8 accepted read "2 of 10 certificates are refused".
  if (!refused.empty()) {
    return DocumentsPage(request, context, 400,
                         std::to_string(refused.size()) + " of " +
                             std::to_string(refused.size() + certificates.size()) +
                             " certificates are refused, so none was published",
                         refused);
  }
  // With nothing refused, an empty vector means that no file was sent at all.
  if (certificates.empty()) return DocumentsPage(request, context, 400, "Choose the certificates.");
  CertificatesPublished published;
  std::string names;
  for (const Certificate& certificate : certificates) {
    names += (names.empty() ? "" : ", ") + certificate.name;
  }
  const StoreChange outcome = ChangeStore(
      request, context, EventTarget(context.store, date, numnum), true, "certificates-publish",
      EventKey(date, numnum), std::to_string(certificates.size()) + " certificates: " + names, [&] {
        published = PublishCertificates(context.store, date, numnum, certificates);
        // Those written before a failing write stay, each whole: the entry stays with them.
        return published.written.empty() ? published.error : "";
      });
  // `published.refused` lists what PublishCertificates turned down; it stays empty if the function
  // never ran.
  if (!outcome.ok()) {
    return DocumentsPage(request, context, outcome.status, outcome.error, published.refused);
  }
  // Reached when some pictures were written before the error: the function above then returned an
  // empty text, so the outcome is ok although the batch is incomplete. The message gives both
  // counts, for example 3 of 10.
  if (!published.ok()) {
    return DocumentsPage(request, context, 500,
                         published.error + "; " + std::to_string(published.written.size()) +
                             " of " + std::to_string(certificates.size()) +
                             " were published before it");
  }
  // The names are cut here because they grow with the batch: 200 names of 6 characters with their
  // separators take 1598. The audit entry above was given the list uncut.
  return Redirect(
      CompetitionUrl(request, kPage),
      CutText("Published " + std::to_string(published.written.size()) + " certificates of " +
                  EventShown(date, numnum) +
                  (outcome.bound ? " (the event is now this competition's)" : "") + ": " + names,
              900));
}

}  // namespace ludora
