// The tracks (competition.track) the mini-program lists: each with its id (how the track
// file words find its points in the store), name, remark, report time and distance.
// Tracks belong to no competition, so only admins edit them.
#include "console/catalogue.h"
#include "console/field_text.h"
#include "console/layout.h"
#include "console/page_table.h"

namespace ludora {
namespace {

// Shows the tracks with one form for adding or editing, and carries out that form and the delete
// buttons. The three handlers at the end share TracksPage, which reads the list again for each
// reply, so a refusal shows the rows as they are now. The hidden field "old" ties the page to the
// save: empty means a new track, otherwise it is the id the track had when the form was made.
// Values are trimmed here, before the check, the audit entry and the save, so all three see the
// same text.
Track TrackFromForm(const FormData& form) {
  return {TrimBlanks(form.Value("trackid")), TrimBlanks(form.Value("name")),
          TrimBlanks(form.Value("remark")), TrimBlanks(form.Value("reporttime")),
          TrimBlanks(form.Value("reportdis"))};
}

// Draws the page for showing and for failures alike. A non-null typed puts the organiser's own
// input back into the form, and old_id then decides between adding and editing; a null typed lets
// the "edit" query value choose the track.
PageReply TracksPage(PageRequest& request, int status, std::string_view message, const Track* typed,
                     const std::string& old_id) {
  PooledSession* database = request.Database();
  const std::optional<std::vector<Track>> tracks =
      database != nullptr ? ListTracks(*database) : std::nullopt;
  // No value means either no database session or a list that could not be read. An empty list is a
  // value, and gets the normal page with the form.
  if (!tracks) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  Track shown;
  std::string editing = old_id;
  // Typed input goes before the query, so a refused save keeps what was entered instead of loading
  // the stored track over it.
  if (typed != nullptr) {
    shown = *typed;
  } else if (const std::string asked = request.query.Value("edit"); !asked.empty()) {
    // An id that matches no track leaves shown and editing as they were, so the page offers an
    // empty form for a new track.
    for (const Track& track : *tracks) {
      if (track.trackid == asked) {
        shown = track;
        editing = asked;
      }
    }
  }
  Html body;
  if (!message.empty()) Notice(body, message, true);
  if (tracks->empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-tracks"}}, "No track yet.");
  } else {
    auto table = body.Block("table", {{"id", "tracks"}});
    {
      auto head = body.Block("tr");
      for (const char* title : {"Id", "Name", "Remark", "Report time", "Report distance", "", ""}) {
        body.Element("th", title);
      }
    }
    for (const Track& track : *tracks) {
      auto row = body.Block("tr");
      for (const std::string* text :
           {&track.trackid, &track.name, &track.remark, &track.reporttime, &track.reportdis}) {
        body.Element("td", *text);
      }
      {
        // The braces end this cell's scope before the next cell is made; row was declared outside
        // them and lives until the end of the loop body.
        auto cell = body.Block("td");
        Link(body, PageUrl("/tracks", {{"edit", track.trackid}}), "Edit");
      }
      auto cell = body.Block("td");
      auto form = PostForm(body, request, "/tracks/delete", "delete-" + track.trackid);
      HiddenField(body, "trackid", track.trackid);
      SubmitButton(body, "delete-" + track.trackid, "Delete", {}, true);
    }
  }
  body.Element("h2", {{"id", "track-title"}}, editing.empty() ? "New track" : "Edit " + editing);
  auto form = PostForm(body, request, "/tracks", "track");
  // Keeps the id as it was before editing. With "a1" here and "a2" typed as the track id, the save
  // knows that a1 is to be renamed.
  HiddenField(body, "old", editing);
  TextField(body, "track", "Track id", "trackid", shown.trackid,
            FieldOptions().Required().Most(64).Hint(
                "Letters, digits, - and _: the store's track file has this name."));
  TextField(body, "track", "Name", "name", shown.name, FieldOptions().Required().Most(255));
  TextArea(body, "track", "Remark", "remark", shown.remark, 1000);
  TextField(body, "track", "Report time", "reporttime", shown.reporttime, FieldOptions().Most(64));
  TextField(body, "track", "Report distance", "reportdis", shown.reportdis,
            FieldOptions().Most(64));
  SubmitButton(body, "track", editing.empty() ? "Add the track" : "Save the track");
  if (!editing.empty()) Link(body, "/tracks", "New track instead", "track-new");
  return PageWith(request, "Tracks", body, status);
}

}  // namespace

PageReply ShowTracks(PageRequest& request, const ConsoleContext&) {
  return TracksPage(request, 200, "", nullptr, "");
}

PageReply SaveTrackPage(PageRequest& request, const ConsoleContext&) {
  const Track track = TrackFromForm(request.form);
  const std::string old_id = request.form.Value("old");
  const std::string problem = TrackProblem(track);
  // Failures draw the page directly rather than redirecting, since a redirect would lose the typed
  // track.
  if (!problem.empty()) return TracksPage(request, 400, problem, &track, old_id);
  PooledSession* database = request.Database();
  // The message can be empty: TracksPage asks for the database itself and, finding none, replies
  // with its own error page.
  if (database == nullptr) return TracksPage(request, 503, "", &track, old_id);
  // Names the former id only when it changed: a track Lake renamed from a1 to a2 gives "Lake,
  // report time 07:00, distance 5, was a1".
  const std::string detail = track.name + ", report time " + track.reporttime + ", distance " +
                             track.reportdis +
                             (old_id.empty() || old_id == track.trackid ? "" : ", was " + old_id);
  switch (SaveTrack(
      *database, old_id, track,
      request.AuditOf(old_id.empty() ? "track-add" : "track-edit", "", track.trackid, detail))) {
    case CatalogueResult::kDone:
      return Redirect("/tracks", "Saved the track " + track.trackid + ".");
    case CatalogueResult::kNameTaken:
      return TracksPage(request, 409, "Another track has the id " + track.trackid + ".", &track,
                        old_id);
    case CatalogueResult::kMissing:
      // The old id is passed as empty, so the typed values come back in a form for a new track and
      // saving again adds it.
      return TracksPage(request, 404, "The track " + old_id + " is gone.", &track, "");
    default:
      return TracksPage(request, 503, "The database failed: nothing was changed.", &track, old_id);
  }
}

PageReply DeleteTrackPage(PageRequest& request, const ConsoleContext&) {
  // Taken as sent, without trimming, because the hidden field carries the id just as the list gave
  // it.
  const std::string trackid = request.form.Value("trackid");
  PooledSession* database = request.Database();
  if (database == nullptr) return TracksPage(request, 503, "", nullptr, "");
  switch (RemoveTrack(*database, trackid, request.AuditOf("track-delete", "", trackid))) {
    case CatalogueResult::kDone:
      return Redirect("/tracks", "Deleted the track " + trackid + ".");
    case CatalogueResult::kMissing:
      return NotFoundPage(request);
    default:
      return TracksPage(request, 503, "The database failed: nothing was changed.", nullptr, "");
  }
}

}  // namespace ludora
