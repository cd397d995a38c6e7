// Event photos: many JPEGs at once into a photographer's folder of an event, an existing
// one of the store's or a new one, each kept whole with a small picture made for the
// listings (console/photo_publish.h names them IMG_0001, IMG_0002, ...; a browser's file
// name is only shown); the store's photo folders, the photos of one of them, and removing
// a photo. An organiser sees the folders of its competition's events; an admin all.
#include <set>

#include "console/field_text.h"
#include "console/layout.h"
#include "console/page_table.h"
#include "console/pages/publish_form.h"
#include "console/photo_publish.h"
#include "console/publish_names.h"
#include "data/folder_scan.h"
#include "data/store_layout.h"

namespace ludora {
namespace {

// Serves a competition's photo page and the two changes posted from it. Each handler first stops
// at MissingCompetition, then takes the folder from the request with FolderOf; the two changes
// refuse a folder that fails Problem before a store path is built from it. Both go through
// ChangeStore for access, audit entry and store change, and on success redirect to the page with
// that folder open. PhotosPage draws the page, also after a refusal, and takes its table and its
// folder choices from VisibleFolders, which decides what the account sees.
constexpr std::string_view kPage = "/competition/photos";
constexpr int kPhotosPerPage = 100;

// The three parts that place a folder in the store, as plain text that may come straight from a
// request. Nothing is checked on construction: Problem has to return "" before the parts go into a
// store path.
struct PhotoFolder {
  std::string date;
  std::string numnum;
  std::string photographer;

  // How the folder choice sends it; no name holds a "/".
  std::string Value() const { return date + "/" + numnum + "/" + photographer; }
  std::string Shown() const {
    return "event " + date + " number " + numnum + ", photographer " + photographer;
  }
  std::string Problem() const {
    std::string problem = CheckEventDate(date);
    if (problem.empty()) problem = CheckEventNumber(numnum);
    if (problem.empty()) problem = CheckPhotographerName(photographer);
    return problem;
  }
};

// The folder a form or link names: its choice of an existing folder, else its fields.
PhotoFolder FolderOf(const PageRequest& request) {
  const std::string chosen = request.Value("folder");
  const size_t first = chosen.find('/');
  const size_t second = first == std::string::npos ? first : chosen.find('/', first + 1);
  // Two slashes are needed to split the choice: "20240518/1/photog001" has them at 8 and 10 and
  // gives "20240518", "1" and "photog001". The empty choice, or a value with fewer slashes, falls
  // through to the typed fields. A third slash stays in the photographer part, for Problem to
  // judge.
  if (second != std::string::npos) {
    return {chosen.substr(0, first), chosen.substr(first + 1, second - first - 1),
            chosen.substr(second + 1)};
  }
  return {TrimBlanks(request.Value("date")), TrimBlanks(request.Value("numnum")),
          TrimBlanks(request.Value("photographer"))};
}

// The names match the fields FolderOf falls back to, so a link built from this query names the
// same folder when opened.
std::vector<std::pair<std::string, std::string>> FolderQuery(const PhotoFolder& folder) {
  return {{"date", folder.date}, {"numnum", folder.numnum}, {"photographer", folder.photographer}};
}

struct ShownFolder {
  PhotoFolder folder;
  size_t pictures = 0;
  std::string competition;  // the event's, for an admin's page ("" none)
};

// The photo folders the account sees for the request's competition; nothing when the
// database failed.
std::optional<std::vector<ShownFolder>> VisibleFolders(PageRequest& request,
                                                       const ConsoleContext& context) {
  PooledSession* database = request.Database();
  if (database == nullptr) return std::nullopt;
  const std::optional<std::vector<StoreBinding>> mine = BindingsOf(*database, request.competition);
  const std::optional<std::vector<StoreBinding>> all = AllBindings(*database, StoreThing::kEvent);
  // Both lists are needed: with one missing, folders would seem unbound or not the competition's
  // own, so a failure of either gives nothing and the page answers 503.
  if (!mine || !all) return std::nullopt;
  std::set<std::string> own;
  for (const StoreBinding& binding : *mine) {
    // The competition's bindings can include notices, whose names must not be taken for event
    // keys.
    if (binding.thing == StoreThing::kEvent) own.insert(binding.name);
  }
  std::vector<ShownFolder> shown;
  for (const PhotoEventListing& event : ListPhotoFolders(context.store)) {
    // Only folders that a date and a number name can be published into or removed from.
    if (event.date.empty()) continue;
    const bool is_own = own.contains(event.event);
    if (!is_own && !request.IsAdmin()) continue;
    std::string competition = is_own ? request.competition : "";
    for (const StoreBinding& binding : *all) {
      // For an event that is not the request's own, this finds the competition that holds it; the
      // value stays "" when no binding names the event.
      if (!is_own && binding.name == event.event) competition = binding.competition;
    }
    for (const PhotographerListing& photographer : event.photographers) {
      // A folder whose name fails this check could not be named back by the page's forms, as
      // Problem would refuse it, so it is left out.
      if (!CheckPhotographerName(photographer.name).empty()) continue;
      shown.push_back(
          {{event.date, event.numnum, photographer.name}, photographer.pictures, competition});
    }
  }
  return shown;
}

// Lists one page of a folder's photos, each with its own removal form. It checks no access itself:
// the caller must first have found folder among the VisibleFolders.
void FolderPhotos(Html& body, PageRequest& request, const ConsoleContext& context,
                  const PhotoFolder& folder) {
  body.Element("h2", {{"id", "photo-list-title"}}, "Photos of " + folder.Shown());
  const Paging paging = ReadPaging(request, kPhotosPerPage);
  const std::vector<FolderEntry> pictures =
      ScanStoreFolder(context.store,
                      PhotoSizeFolder(EventKey(folder.date, folder.numnum), folder.photographer,
                                      kSmallPictureFolder),
                      ".jpg");
  std::vector<std::string> titles;
  for (const FolderEntry& picture : pictures) {
    const std::string title = EntryTitle(picture.name);
    // Names that give an empty title or "." are dropped before paging, so that they take no place
    // on a page.
    if (!title.empty() && title != ".") titles.push_back(title);
  }
  if (titles.empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-photos"}}, "The folder holds no photo.");
    return;
  }
  const size_t skip = static_cast<size_t>(paging.Skip());
  {
    auto table = body.Block("table", {{"id", "photo-list"}});
    {
      auto head = body.Block("tr");
      for (const char* title : {"Photo", ""}) body.Element("th", title);
    }
    // The first bound ends the loop at once when the page asked for lies past the end, leaving
    // only the table's head. With 250 titles and a skip of 200, rows 200 to 249 are written.
    for (size_t i = skip; i < titles.size() && i < skip + kPhotosPerPage; ++i) {
      auto row = body.Block("tr");
      body.Element("td", titles[i]);
      auto cell = body.Block("td");
      const std::string id = "remove-photo-" + titles[i];
      auto remove = PostForm(body, request, "/competition/photos/remove", id);
      CompetitionFields(body, request);
      HiddenField(body, "date", folder.date);
      HiddenField(body, "numnum", folder.numnum);
      HiddenField(body, "photographer", folder.photographer);
      HiddenField(body, "title", titles[i]);
      SubmitButton(body, id, "Remove", {}, true);
    }
  }
  std::vector<std::pair<std::string, std::string>> query{{"c", request.competition}};
  if (const std::string list = request.Value("list"); !list.empty())
    query.emplace_back("list", list);
  for (auto& value : FolderQuery(folder)) query.push_back(std::move(value));
  // The comparison is strict: with no skip, exactly 100 titles leave nothing for a next page,
  // while 101 do.
  PagerLinks(body, kPage, query, paging, titles.size() > skip + kPhotosPerPage);
}

// Draws the whole page for a first visit and for a refused change alike: error and status tell
// why, typed puts the folder back in the fields, and refused lists reasons from the publish. When
// the folders cannot be read, the 503 page replaces all of this, error included.
PageReply PhotosPage(PageRequest& request, const ConsoleContext& context, int status,
                     std::string_view error, const PhotoFolder& typed,
                     const std::vector<std::string>& refused = {}) {
  const std::optional<std::vector<ShownFolder>> folders = VisibleFolders(request, context);
  if (!folders) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  Html body;
  if (!error.empty()) Notice(body, error, true);
  if (!refused.empty()) {
    auto list = body.Block("ul", {{"id", "photos-refused"}});
    for (const std::string& why : refused) body.Element("li", why);
  }
  {
    auto form = PostForm(body, request, "/competition/photos", "photos", true);
    CompetitionFields(body, request);
    // The empty value holds no slash, so choosing it makes FolderOf read the typed fields below.
    std::vector<Choice> choices{{"", "A new folder: the event and photographer below", true}};
    for (const ShownFolder& shown : *folders) {
      choices.push_back({shown.folder.Value(),
                         shown.folder.Shown() + " (" + std::to_string(shown.pictures) + " photos)",
                         false});
    }
    SelectField(body, "photos", "Into", "folder", choices);
    // Not required in the browser, because choosing an existing folder makes these fields
    // needless; Problem checks them on the server when they are used.
    EventFields(body, "photos", typed.date, typed.numnum, false, false);
    TextField(body, "photos", "Photographer", "photographer", typed.photographer,
              FieldOptions()
                  .Most(32)
                  .Placeholder("photog001")
                  .Hint("1 to 32 letters, digits, _ and -: the folder the mini-program lists "
                        "the photographer by."));
    FileField(body, "photos", "JPEG photos", "files", true, ".jpg,.jpeg,image/jpeg",
              "Choose many at once: all are published, or none. They are named IMG_0001, "
              "IMG_0002, ... after the folder's last, in the order chosen.");
    SubmitButton(body, "photos", "Publish the photos");
  }

  body.Element("h2", "Photo folders");
  if (folders->empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-photo-folders"}},
                 request.IsAdmin()
                     ? "The store holds no photo folder of an event."
                     : "No photo folder of this competition's events is in the store.");
  } else {
    auto table = body.Block("table", {{"id", "photo-folders"}});
    {
      auto head = body.Block("tr");
      for (const char* title :
           {"Event date", "Number", "Photographer", "Photos", "Competition", ""}) {
        body.Element("th", title);
      }
    }
    for (const ShownFolder& shown : *folders) {
      auto row = body.Block("tr");
      body.Element("td", shown.folder.date);
      body.Element("td", shown.folder.numnum);
      body.Element("td", shown.folder.photographer);
      body.Element("td", {{"class", "number"}}, std::to_string(shown.pictures));
      body.Element("td", shown.competition.empty() ? "none" : shown.competition);
      auto cell = body.Block("td");
      Link(body, CompetitionUrl(request, kPage, FolderQuery(shown.folder)), "Show",
           "show-" + EventKey(shown.folder.date, shown.folder.numnum) + "-" +
               shown.folder.photographer);
    }
  }

  // One folder's photos, when a link asks for one the account sees.
  if (request.query.Has("photographer")) {
    const PhotoFolder asked = FolderOf(request);
    bool visible = false;
    for (const ShownFolder& shown : *folders) {
      // Compared with the folders already filtered for this account, so a link shows no folder
      // that the table leaves out.
      visible = visible || shown.folder.Value() == asked.Value();
    }
    if (visible) {
      FolderPhotos(body, request, context, asked);
    } else {
      body.Element("p", {{"class", "muted"}, {"id", "no-photos"}},
                   "That folder is not among the photo folders shown here.");
    }
  }
  return PageWith(request, "Photos", body, status);
}

}  // namespace

PageReply ShowPhotos(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  return PhotosPage(request, context, 200, "", FolderOf(request));
}

PageReply PublishPhotosPage(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  const PhotoFolder folder = FolderOf(request);
  if (const std::string problem = folder.Problem(); !problem.empty()) {
    return PhotosPage(request, context, 400, problem, folder);
  }
  PhotoBatch batch{folder.date, folder.numnum, folder.photographer, {}};
  for (const FormFile* file : request.form.Files("files")) {
    batch.photos.push_back({file->bytes, file->filename});
  }
  if (batch.photos.empty()) return PhotosPage(request, context, 400, "Choose the photos.", folder);
  // Declared outside the call because the change sets it and both endings below read it: refused
  // after a failure, published after a success. If ChangeStore stops before running the change, it
  // stays as constructed.
  PhotosPublished published;
  // Passing true lets the change bind an event that belongs to no competition to this one, in the
  // same transaction as the audit entry.
  const StoreChange outcome = ChangeStore(
      request, context, EventTarget(context.store, folder.date, folder.numnum), true,
      "photos-publish", EventKey(folder.date, folder.numnum) + "/" + folder.photographer,
      std::to_string(batch.photos.size()) + " photos", [&] {
        published = PublishPhotos(context.store, batch);
        return published.error;
      });
  if (!outcome.ok()) {
    return PhotosPage(request, context, outcome.status, outcome.error, folder, published.refused);
  }
  // front and back need at least one entry. The empty batch was answered above, and the change has
  // to report an error when it publishes nothing.
  const std::string& first = published.published.front().title;
  const std::string& last = published.published.back().title;
  // One photo reads "IMG_0007", several read "IMG_0007 to IMG_0012". The redirect keeps a
  // browser's reload from posting the files again.
  return Redirect(CompetitionUrl(request, kPage, FolderQuery(folder)),
                  "Published " + std::to_string(published.published.size()) + " photos into " +
                      folder.Shown() + ": " + first + (first == last ? "" : " to " + last) +
                      (outcome.bound ? "; the event is now this competition's" : "") + ".");
}

PageReply RemovePhotoPage(PageRequest& request, const ConsoleContext& context) {
  if (std::optional<PageReply> missing = MissingCompetition(request)) return std::move(*missing);
  const PhotoFolder folder = FolderOf(request);
  const std::string title = request.form.Value("title");
  if (const std::string problem = folder.Problem(); !problem.empty()) {
    return PhotosPage(request, context, 400, problem, folder);
  }
  const std::string event = EventKey(folder.date, folder.numnum);
  const std::string back = CompetitionUrl(request, kPage, FolderQuery(folder));
  // Either size is enough, so a photo with only one of its two pictures still goes on to the
  // removal. A title with neither, such as after a second press of Remove, is answered here,
  // before an audit entry is written.
  if (!context.store.OpenFile(PhotoFile(event, folder.photographer, kSmallPictureFolder, title)) &&
      !context.store.OpenFile(PhotoFile(event, folder.photographer, kBigPictureFolder, title))) {
    return Redirect(back, "The folder holds no photo " + title + ".", true);
  }
  // Passing false means that a removal does not bind the event. The last argument replaces the
  // default 400 with 500: the folder was checked and the photo found by now, so a failure lies
  // with the store rather than the form.
  const StoreChange outcome = ChangeStore(
      request, context, EventTarget(context.store, folder.date, folder.numnum), false,
      "photo-remove", event + "/" + folder.photographer + "/" + title, "",
      [&] {
        return RemovePhoto(context.store, folder.date, folder.numnum, folder.photographer, title);
      },
      500);
  if (!outcome.ok()) return PhotosPage(request, context, outcome.status, outcome.error, folder);
  return Redirect(back, "Removed the photo " + title + " (both sizes).");
}

}  // namespace ludora
