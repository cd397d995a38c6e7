// The events and notices of the file store that belong to a competition
// (console/store_owner.h): what its pages publish into and remove from. An organiser's
// first publish binds a new one; an admin binds what the store held before the console
// (listed here for admins), moves one to another competition, or releases one.
#include <set>

#include "console/accounts.h"
#include "console/layout.h"
#include "console/page_table.h"
#include "console/pages/publish_form.h"
#include "console/publish_names.h"
#include "data/folder_scan.h"
#include "data/notice_text.h"
#include "data/store_layout.h"

namespace ludora {
namespace {

// Shows which events and notices of the store a competition has, and lets an admin change that.
// ShowStoreEvents draws the page; the bind and release posts both run through ChangeBinding, which
// writes the binding to the database and redirects back to the page. The store's folders are read
// here, to find what nobody has, and are not changed. An event travels as one name, date then
// number, which the helpers split for display and forms and FormBinding joins again.
constexpr std::string_view kPage = "/competition/events";

// The first eight characters are the date and the rest the number: "202405013" is shown as "event
// 20240501 number 3". An event name must have at least eight characters, as substr throws beyond
// the end.
std::string Shown(const StoreBinding& binding) {
  if (binding.thing == StoreThing::kNotice) return "notice " + binding.name;
  return "event " + binding.name.substr(0, 8) + " number " + binding.name.substr(8);
}

// The hidden fields that name binding in a form.
void BindingFields(Html& body, const StoreBinding& binding) {
  // These fields must match what FormBinding reads. An event is sent as date and number, like the
  // form an admin fills in by hand, so both go through the same checks.
  HiddenField(body, "kind", StoreThingName(binding.thing));
  if (binding.thing == StoreThing::kNotice) {
    HiddenField(body, "name", binding.name);
  } else {
    HiddenField(body, "date", binding.name.substr(0, 8));
    HiddenField(body, "numnum", binding.name.substr(8));
  }
}

// The events (by key) and notices of the store that no competition has, for an admin.
std::vector<StoreBinding> Unbound(const ConsoleContext& context,
                                  const std::vector<StoreBinding>& events,
                                  const std::vector<StoreBinding>& notices) {
  // Filled from the bindings of all competitions, not just the one on the page; otherwise another
  // competition's event would be listed as free.
  std::set<std::string> bound_events;
  std::set<std::string> bound_notices;
  for (const StoreBinding& binding : events) bound_events.insert(binding.name);
  for (const StoreBinding& binding : notices) bound_notices.insert(binding.name);
  // An event with both a certificate folder and a picture folder is found twice; the set keeps one
  // key and puts the list in order.
  std::set<std::string> keys;
  for (std::string_view folder : {kCertificateFolder, kPictureFolder}) {
    for (const FolderEntry& entry : ScanStoreFolder(context.store, folder, "")) {
      const std::string_view name = entry.name;
      // The length is tested first because the number is cut out from the ninth character on. The
      // two checks are the ones FormBinding makes, so a folder listed here is not refused for its
      // name when it is bound.
      if (entry.is_folder && name.size() > 8 && CheckEventDate(name.substr(0, 8)).empty() &&
          CheckEventNumber(name.substr(8)).empty() && !bound_events.contains(entry.name)) {
        keys.insert(entry.name);
      }
    }
  }
  std::vector<StoreBinding> unbound;
  for (const std::string& key : keys) unbound.push_back({StoreThing::kEvent, key, "", ""});
  for (const NoticeEntry& notice : ListNotices(context.store)) {
    // The same rule as for events: a notice whose name the bind form would refuse is left out.
    if (CheckNoticeName(notice.filename).empty() && !bound_notices.contains(notice.filename)) {
      unbound.push_back({StoreThing::kNotice, notice.filename, "", ""});
    }
  }
  return unbound;
}

// The kind is part of the id, so an event and a notice of one name do not clash. Verb "release"
// and notice 2024xihu10k give "release-notice-2024xihu10k".
std::string FormId(std::string_view verb, const StoreBinding& binding) {
  return std::string(verb) + "-" + std::string(StoreThingName(binding.thing)) + "-" + binding.name;
}

// The thing a bind or release form names, checked; error says why not.
StoreBinding FormBinding(const PageRequest& request, std::string* error) {
  StoreBinding binding;
  // Any other kind, an absent one included, is read as an event and must then pass the date and
  // number checks.
  if (request.form.Value("kind") == "notice") {
    binding.thing = StoreThing::kNotice;
    binding.name = request.form.Value("name");
    *error = CheckNoticeName(binding.name);
    return binding;
  }
  const std::string date = request.form.Value("date");
  const std::string numnum = request.form.Value("numnum");
  *error = CheckEventDate(date);
  if (error->empty()) *error = CheckEventNumber(numnum);
  // Built even when a check failed, so the name means something only while error is empty;
  // ChangeBinding looks at error first.
  binding.name = EventKey(date, numnum);
  return binding;
}

PageReply EventsPage(PageRequest& request, const ConsoleContext& context, int status,
                     std::string_view error) {
  PooledSession* database = request.Database();
  // nullopt stands for a database that is away or failed, an empty list for a competition with
  // nothing bound. The two lead to different answers below.
  const std::optional<std::vector<StoreBinding>> mine =
      database != nullptr ? BindingsOf(*database, request.competition) : std::nullopt;
  std::optional<std::vector<StoreBinding>> events;
  std::optional<std::vector<StoreBinding>> notices;
  // The bindings of all competitions are needed just for the admin's list of free things, so an
  // organiser's page neither loads them nor fails without them.
  if (request.IsAdmin() && database != nullptr) {
    events = AllBindings(*database, StoreThing::kEvent);
    notices = AllBindings(*database, StoreThing::kNotice);
  }
  // Past this point mine is filled, and for an admin events and notices too, which the
  // dereferences further down rely on.
  if (!mine || (request.IsAdmin() && (!events || !notices))) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  Html body;
  if (!error.empty()) Notice(body, error, true);
  body.Element("p", {{"class", "muted"}},
               "The store's files belong to events (a date and a number) and notices, not to "
               "competitions. These are this competition's: its pages publish into them and "
               "remove from them. Publishing into an event or notice that the store does not "
               "hold yet makes it this competition's; what the store held before the console "
               "is bound to a competition by an admin.");
  if (mine->empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-store-bindings"}},
                 "Nothing in the store is this competition's yet.");
  } else {
    auto table = body.Block("table", {{"id", "store-bindings"}});
    {
      auto head = body.Block("tr");
      for (const char* title : {"What", "Since", ""}) body.Element("th", title);
    }
    for (const StoreBinding& binding : *mine) {
      auto row = body.Block("tr", {{"id", FormId("binding", binding)}});
      body.Element("td", Shown(binding));
      const std::optional<ConsoleTime> since = FromUtcText(binding.since);
      // A time that cannot be parsed is shown as it is stored rather than left blank.
      body.Element("td", since ? LocalTimeText(*since) : binding.since);
      // Opened before the admin test so that an organiser's row still gets its third, empty cell
      // and lines up with the heading.
      auto cell = body.Block("td");
      if (!request.IsAdmin()) continue;
      const std::string id = FormId("release", binding);
      auto form = PostForm(body, request, "/competition/events/release", id);
      CompetitionFields(body, request);
      BindingFields(body, binding);
      SubmitButton(body, id, "Release", {}, true);
    }
  }
  // Organisers stop here. What follows dereferences events and notices, which are loaded for
  // admins alone.
  if (!request.IsAdmin()) return PageWith(request, "Store events", body, status);

  // These two forms take a name typed by hand, so they also reach what the list below leaves out,
  // such as an event that another competition has.
  body.Element("h2", "Bind to this competition");
  {
    auto form = PostForm(body, request, "/competition/events/bind", "bind-event");
    CompetitionFields(body, request);
    HiddenField(body, "kind", "event");
    EventFields(body, "bind-event", "", "", false);
    SubmitButton(body, "bind-event", "Bind the event");
  }
  {
    auto form = PostForm(body, request, "/competition/events/bind", "bind-notice");
    CompetitionFields(body, request);
    HiddenField(body, "kind", "notice");
    TextField(body, "bind-notice", "Notice", "name", "",
              FieldOptions().Required().Most(64).Placeholder("2024xihu10k"));
    SubmitButton(body, "bind-notice", "Bind the notice");
  }
  // Scans the store's folders anew each time an admin opens the page, so new folders show up
  // without any other step.
  const std::vector<StoreBinding> unbound = Unbound(context, *events, *notices);
  body.Element("h2", "In the store, bound to no competition");
  if (unbound.empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-unbound"}}, "Nothing.");
    return PageWith(request, "Store events", body, status);
  }
  {
    auto table = body.Block("table", {{"id", "store-unbound"}});
    for (const StoreBinding& binding : unbound) {
      auto row = body.Block("tr");
      body.Element("td", Shown(binding));
      auto cell = body.Block("td");
      const std::string id = FormId("bind", binding);
      auto form = PostForm(body, request, "/competition/events/bind", id);
      CompetitionFields(body, request);
      BindingFields(body, binding);
      SubmitButton(body, id, "Bind to this competition");
    }
  }
  return PageWith(request, "Store events", body, status);
}

// Binds (or, with release, frees) the thing the form names, for an admin.
PageReply ChangeBinding(PageRequest& request, const ConsoleContext& context, bool release) {
  // An admin's page: the listener checked no competition, so this one is checked here.
  request.competition = request.form.Value("c");
  PooledSession* database = request.Database();
  // Three answers: nullopt when the database gave none, which is a 503; false for an unknown
  // competition, a 404; true to go on.
  const std::optional<bool> exists =
      database != nullptr ? CompetitionExists(*database, request.competition) : std::nullopt;
  if (!exists) return EventsPage(request, context, 503, "");
  if (!*exists) return NotFoundPage(request);
  std::string error;
  StoreBinding binding = FormBinding(request, &error);
  if (!error.empty()) return EventsPage(request, context, 400, error);
  // Read before the write because the write replaces the owner, and the former one is named in the
  // audit entry and in the message.
  const std::optional<std::vector<StoreBinding>> all = AllBindings(*database, binding.thing);
  if (!all) return EventsPage(request, context, 503, "The database failed: nothing was changed.");
  std::string before;
  for (const StoreBinding& other : *all) {
    if (other.name == binding.name) before = other.competition;
  }
  // An empty competition is how a release is stored. A bind does not ask whether another
  // competition has the thing: it overwrites the owner, which is how an admin moves one.
  binding.competition = release ? "" : request.competition;
  const std::string what = std::string(StoreThingName(binding.thing)) + " " + binding.name;
  // The audit entry is handed over in the same call as the change. If competition a1 had the thing
  // before, its detail reads "was a1"; if nobody had it, the detail is empty.
  if (!SetStoreBinding(
          *database, binding.thing, binding.name, binding.competition, request.now,
          request.AuditOf(release ? "store-release" : "store-bind", request.competition, what,
                          before.empty() ? "" : "was " + before))) {
    return EventsPage(request, context, 503, "The database failed: nothing was changed.");
  }
  // A redirect rather than a page, so that reloading the browser does not send the form again.
  return Redirect(CompetitionUrl(request, kPage),
                  release ? "Released the " + Shown(binding) + "."
                          : "Bound the " + Shown(binding) + " to this competition" +
                                (before.empty() ? "" : " (it was " + before + "'s)") + ".");
}

}  // namespace

// Works on the competition already in the request, unlike the two posts below, which take theirs
// from the form field "c".
PageReply ShowStoreEvents(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  return EventsPage(request, context, 200, "");
}

PageReply BindStorePage(PageRequest& request, const ConsoleContext& context) {
  return ChangeBinding(request, context, false);
}

// Shares the whole path with binding; the flag changes the stored owner, the audit action and the
// wording of the message.
PageReply ReleaseStorePage(PageRequest& request, const ConsoleContext& context) {
  return ChangeBinding(request, context, true);
}

}  // namespace ludora
