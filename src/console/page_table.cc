// The page table. Each page's handler is declared here, beside the file that holds it,
// and its row below says its method, path, who may use it and its title (see
// page_table.h for how a page is added).
#include "console/page_table.h"


namespace ludora {

// pages/style_sheet_page.cc
PageReply ServeStyleSheet(PageRequest& request, const ConsoleContext& context);
// pages/login_page.cc
PageReply ShowLogin(PageRequest& request, const ConsoleContext& context);
// Runs before there is a session: its row is kAnyone, so request.account may be null, and the
// token it is posted with is the login form's own.
PageReply LogIn(PageRequest& request, const ConsoleContext& context);
// Its row is a POST of kSignedIn, so it runs for a signed-in account whose form carried the
// session's token. A GET of /logout has no row: FindPage then returns null with the path known,
// which stands for 405.
PageReply LogOut(PageRequest& request, const ConsoleContext& context);
// pages/dashboard_page.cc
PageReply ShowDashboard(PageRequest& request, const ConsoleContext& context);
// pages/competitions_page.cc
PageReply ShowCompetitions(PageRequest& request, const ConsoleContext& context);
PageReply ShowNewCompetition(PageRequest& request, const ConsoleContext& context);
// Shares its path with ShowNewCompetition. The two rows differ in method and handler only, so a
// POST passes over the GET row before it reaches this one.
PageReply CreateCompetitionPage(PageRequest& request, const ConsoleContext& context);
// pages/competition_page.cc
PageReply ShowCompetitionOverview(PageRequest& request, const ConsoleContext& context);
// A competition's enrollments and money: pages/enrollments_page.cc (the list),
// enrollment_page.cc (one row, in full once audited), refund_page.cc, export_page.cc.
PageReply ShowEnrollments(PageRequest& request, const ConsoleContext& context);
PageReply ShowEnrollment(PageRequest& request, const ConsoleContext& context);
// A POST, where ShowEnrollment is a GET: a plain link cannot reach it, and the listener asks for
// the form token before it runs.
PageReply RevealEnrollmentPage(PageRequest& request, const ConsoleContext& context);
PageReply ShowRefund(PageRequest& request, const ConsoleContext& context);
PageReply RefundEnrollmentPage(PageRequest& request, const ConsoleContext& context);
// Both exports are GET rows with a title, so each competition's overview links to them as it does
// to the pages, and no form token is asked for.
PageReply ExportCsvPage(PageRequest& request, const ConsoleContext& context);
PageReply ExportXlsxPage(PageRequest& request, const ConsoleContext& context);
// pages/competition_edit_page.cc
PageReply ShowCompetitionEdit(PageRequest& request, const ConsoleContext& context);
PageReply SaveCompetitionPage(PageRequest& request, const ConsoleContext& context);
PageReply SavePlacesPage(PageRequest& request, const ConsoleContext& context);
// The row asks for kAdmin, while the three handlers above it ask for kCompetition: an organiser
// who may edit a competition gets 404 on deleting it.
PageReply DeleteCompetitionPage(PageRequest& request, const ConsoleContext& context);
// pages/tracks_page.cc
PageReply ShowTracks(PageRequest& request, const ConsoleContext& context);
PageReply SaveTrackPage(PageRequest& request, const ConsoleContext& context);
// A row's method is GET or POST, so a removal is a POST to a path of its own beside the one that
// saves.
PageReply DeleteTrackPage(PageRequest& request, const ConsoleContext& context);
// pages/accounts_page.cc
PageReply ShowAccounts(PageRequest& request, const ConsoleContext& context);
PageReply CreateAccountPage(PageRequest& request, const ConsoleContext& context);
PageReply ShowAccountEdit(PageRequest& request, const ConsoleContext& context);
PageReply SaveAccountPage(PageRequest& request, const ConsoleContext& context);
PageReply SetAccountPasswordPage(PageRequest& request, const ConsoleContext& context);
// The account to act on comes from the form, which is why this and the other account handlers have
// kAdmin rows.
PageReply DeleteAccountPage(PageRequest& request, const ConsoleContext& context);
// pages/password_page.cc
PageReply ShowOwnPassword(PageRequest& request, const ConsoleContext& context);
// Open to any signed-in account, where SetAccountPasswordPage is for admins only.
PageReply ChangeOwnPassword(PageRequest& request, const ConsoleContext& context);
// pages/audit_page.cc
PageReply ShowAudit(PageRequest& request, const ConsoleContext& context);
// Publishing into the file store: pages/results_page.cc, notices_page.cc,
// documents_page.cc, photos_page.cc, store_events_page.cc
PageReply ShowResults(PageRequest& request, const ConsoleContext& context);
PageReply PreviewResultsPage(PageRequest& request, const ConsoleContext& context);
// A row of its own beside the preview's, and checked on its own: nothing in the table makes a
// publish follow a preview.
PageReply PublishResultsPage(PageRequest& request, const ConsoleContext& context);
PageReply RemoveResultsPage(PageRequest& request, const ConsoleContext& context);
PageReply ShowNotices(PageRequest& request, const ConsoleContext& context);
PageReply PreviewNoticePage(PageRequest& request, const ConsoleContext& context);
PageReply PublishNoticePage(PageRequest& request, const ConsoleContext& context);
PageReply RemoveNoticePage(PageRequest& request, const ConsoleContext& context);
PageReply ShowDocuments(PageRequest& request, const ConsoleContext& context);
PageReply PublishRegulationPage(PageRequest& request, const ConsoleContext& context);
PageReply PublishCertificatesPage(PageRequest& request, const ConsoleContext& context);
PageReply ShowPhotos(PageRequest& request, const ConsoleContext& context);
PageReply PublishPhotosPage(PageRequest& request, const ConsoleContext& context);
PageReply RemovePhotoPage(PageRequest& request, const ConsoleContext& context);
PageReply ShowStoreEvents(PageRequest& request, const ConsoleContext& context);
// Binding and releasing are for admins, though ShowStoreEvents is open to a competition's
// organisers, so they can see that page but not post to these two paths.
PageReply BindStorePage(PageRequest& request, const ConsoleContext& context);
PageReply ReleaseStorePage(PageRequest& request, const ConsoleContext& context);

namespace {

// Short names for the Access values, to keep each row below on one line. They are visible in this
// file only.
constexpr Access kAnyone = Access::kAnyone;
constexpr Access kSignedIn = Access::kSignedIn;
constexpr Access kCompetition = Access::kCompetition;
constexpr Access kAdmin = Access::kAdmin;

// Sized by its rows: a row added is a row counted.
constexpr PageRoute kPages[] = {
    {"GET", "/console.css", kAnyone, ServeStyleSheet},
    {"GET", "/login", kAnyone, ShowLogin},
    {"POST", "/login", kAnyone, LogIn},
    {"POST", "/logout", kSignedIn, LogOut},
    {"GET", "/", kSignedIn, ShowDashboard, "Dashboard"},
    {"GET", "/competitions", kSignedIn, ShowCompetitions, "Competitions"},
    {"GET", "/competitions/new", kAdmin, ShowNewCompetition},
    {"POST", "/competitions/new", kAdmin, CreateCompetitionPage},
    {"GET", "/competition", kCompetition, ShowCompetitionOverview},
    {"GET", "/competition/edit", kCompetition, ShowCompetitionEdit, "Details and places"},
    {"POST", "/competition/edit", kCompetition, SaveCompetitionPage},
    {"POST", "/competition/places", kCompetition, SavePlacesPage},
    {"POST", "/competition/delete", kAdmin, DeleteCompetitionPage},
    // A competition's enrollments and money.
    {"GET", "/competition/enrollments", kCompetition, ShowEnrollments, "Enrollments"},
    {"GET", "/competition/enrollment", kCompetition, ShowEnrollment},
    {"POST", "/competition/reveal", kCompetition, RevealEnrollmentPage},
    {"GET", "/competition/refund", kCompetition, ShowRefund},
    {"POST", "/competition/refund", kCompetition, RefundEnrollmentPage},
    {"GET", "/competition/export.csv", kCompetition, ExportCsvPage, "Export CSV"},
    {"GET", "/competition/export.xlsx", kCompetition, ExportXlsxPage, "Export XLSX"},
    {"GET", "/tracks", kAdmin, ShowTracks, "Tracks"},
    {"POST", "/tracks", kAdmin, SaveTrackPage},
    {"POST", "/tracks/delete", kAdmin, DeleteTrackPage},
    {"GET", "/accounts", kAdmin, ShowAccounts, "Accounts"},
    {"POST", "/accounts", kAdmin, CreateAccountPage},
    {"GET", "/account", kAdmin, ShowAccountEdit},
    {"POST", "/account", kAdmin, SaveAccountPage},
    {"POST", "/account/password", kAdmin, SetAccountPasswordPage},
    {"POST", "/account/delete", kAdmin, DeleteAccountPage},
    {"GET", "/audit", kAdmin, ShowAudit, "Audit log"},
    {"GET", "/password", kSignedIn, ShowOwnPassword},
    {"POST", "/password", kSignedIn, ChangeOwnPassword},
    // Publishing into the file store. Its files belong to events and notices, which
    // console/store_owner.h binds to competitions: a competition's accounts publish into
    // what is its own, and into what the store does not hold yet.
    {"GET", "/competition/results", kCompetition, ShowResults, "Results"},
    {"POST", "/competition/results/preview", kCompetition, PreviewResultsPage},
    {"POST", "/competition/results/publish", kCompetition, PublishResultsPage},
    {"POST", "/competition/results/remove", kCompetition, RemoveResultsPage},
    {"GET", "/competition/notices", kCompetition, ShowNotices, "Notices"},
    {"POST", "/competition/notices/preview", kCompetition, PreviewNoticePage},
    {"POST", "/competition/notices/publish", kCompetition, PublishNoticePage},
    {"POST", "/competition/notices/remove", kCompetition, RemoveNoticePage},
    {"GET", "/competition/documents", kCompetition, ShowDocuments, "Regulations and certificates"},
    {"POST", "/competition/regulation", kCompetition, PublishRegulationPage},
    {"POST", "/competition/certificates", kCompetition, PublishCertificatesPage},
    {"GET", "/competition/photos", kCompetition, ShowPhotos, "Photos"},
    {"POST", "/competition/photos", kCompetition, PublishPhotosPage},
    {"POST", "/competition/photos/remove", kCompetition, RemovePhotoPage},
    {"GET", "/competition/events", kCompetition, ShowStoreEvents, "Store events"},
    {"POST", "/competition/events/bind", kAdmin, BindStorePage},
    {"POST", "/competition/events/release", kAdmin, ReleaseStorePage},
};


}  // namespace

// The span points at the constexpr array, which lasts as long as the program, so callers may keep
// it and pointers to its rows. The order of the rows is the order of the links, so moving a titled
// row moves its link.
std::span<const PageRoute> ConsolePages() { return kPages; }

// Reads the rows in order and returns the first whose path and method both match. POST /login
// meets the GET row for /login, which sets *path_known, and returns the row after it. POST
// /competitions meets a GET row only, so the result is null with *path_known true, for 405. A path
// in no row leaves it false, for 404. path_known is written without a check and must not be null.
const PageRoute* FindPage(std::span<const PageRoute> pages, std::string_view method,
                          std::string_view path, bool* path_known) {
  *path_known = false;
  // The result points into the caller's array through this reference. A copy of the row here would
  // leave the caller with a dangling pointer.
  for (const PageRoute& page : pages) {
    // Compared whole and by exact bytes: the path must come without its query, and /login/ or
    // /Login is not /login.
    if (page.path != path) continue;
    *path_known = true;
    // The first match ends the search, so a second row with the same method and path would never
    // be reached. On another method the loop goes on, since a later row may have the same path.
    if (page.method == method) return &page;
  }
  // By now *path_known tells the two kinds of miss apart, so the caller has to read it when it
  // gets null.
  return nullptr;
}

// Turns away one case only, a role other than admin on a kAdmin page. For an organiser on a
// kCompetition page it is true, and the caller must still check the competition. An Access value
// added later would be open to every role here unless this condition names it.
bool RoleMayUse(Access access, Role role) {
  return access != Access::kAdmin || role == Role::kAdmin;
}

}  // namespace ludora
