// The catalogue as the console edits it: competitions in `competition`.`list` (name,
// place, date, fee, remark, competitionid and ten groups) and `list3` (the same without
// groups), each group's places (`competition`.`places`), and the tracks
// (`competition`.`track`). The mini-programs read these tables as they are, so a change
// is seen by the next request (but for two one-second memories of the enrollment words,
// which a change forgets at once on the server that makes it: a group seen sold out,
// ForgetSeenPlaces, and a catalogue price, ForgetCataloguePrices).
//
// A competition is known by its name within its list, as enrollments name it: the rows
// of one name in one list are one competition, edited together; `competitionid` need not
// be unique. A competition with enrollments keeps its name and is not deleted, and a
// group with enrollments stays among its groups, so no enrollment loses its competition or
// group. A rename carries the competition's places, the accounts that name it and what it
// published into the store (console/store_owner.h) along.
// A competition in both lists shares one set of places.
//
// The functions run on a session the caller borrowed; safe from any thread with its own.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/audit.h"
#include "data/db_pool.h"
#include "payments/places.h"

namespace ludora {

enum class CatalogueList { kList, kList3 };
inline constexpr int kGroupColumns = 10;

// "list" or "list3": the table's name.
std::string_view ListName(CatalogueList list);
std::optional<CatalogueList> ListNamed(std::string_view name);

struct Competition {
  CatalogueList list = CatalogueList::kList;
  std::string name;
  std::string place;
  std::string date;
  std::string fee;  // as the catalogue holds it, in pay.catalogue_fee_unit
  std::string remark;
  std::string competitionid;
  std::array<std::string, kGroupColumns> groups;  // `list` only; unused ones ""
  int rows = 1;                                   // rows of this name in its list

  // The groups that are named, in column order.
  std::vector<std::string> NamedGroups() const;
};

// "" when competition may be stored; else the first problem, naming the field: text too
// long or holding control characters, no name, a fee that is no price in fee_unit
// ("yuan": "100", "80.5"; "fen": whole numbers), a competitionid of other than letters,
// digits, "-" and "_" (the mini-program sends it in a request target), a group named twice.
std::string CompetitionProblem(const Competition& competition, std::string_view fee_unit);

enum class CatalogueResult {
  kDone,
  kMissing,         // no such competition (or track)
  kNameTaken,       // another competition of its list (or another track) has that name (id)
  kHasEnrollments,  // it has enrollments: not renamed, not deleted
  kGroupInUse,      // a group left out still has enrollments (*detail names it)
  kPlacesHeld,      // a group's limit cannot go: places are taken in it (*detail names it)
  kDatabaseFailed,
};

// Every competition of both lists (only those named on the account organiser, when one is
// given), `list` first, each by name.
std::optional<std::vector<Competition>> ListCompetitions(PooledSession& session,
                                                         const std::string* organiser = nullptr);

// The competition called name in list.
CatalogueResult ReadCompetition(PooledSession& session, CatalogueList list, const std::string& name,
                                Competition* competition);

// Which lists hold a competition called name; empty when none does, nothing when the
// database failed.
std::optional<std::vector<CatalogueList>> ListsOf(PooledSession& session, const std::string& name);

// Each change below is one transaction, audit its last step (console/audit.h).

// Adds competition to its list, unless its list has one of that name.
CatalogueResult AddCompetition(PooledSession& session, const Competition& competition,
                               const AuditStep& audit);

// Writes competition over the one called old_name in its list. A rename is refused while
// old_name has enrollments or when the new name is taken; leaving out a group that has
// enrollments is refused (*detail names it). A rename takes the places, the accounts'
// competitions and the store's bindings along; a group left out loses its limit.
CatalogueResult SaveCompetition(PooledSession& session, const std::string& old_name,
                                const Competition& competition, std::string* detail,
                                const AuditStep& audit);

// Deletes the competition called name from list, unless it has enrollments; its places
// and the accounts' mention of it go too, and the store's bindings to it are released,
// when no list holds the name any more.
CatalogueResult RemoveCompetition(PooledSession& session, CatalogueList list,
                                  const std::string& name, const AuditStep& audit);

// Enrollments stored for competition (in group, when one is given); nothing when the
// database failed.
std::optional<long long> CountEnrollments(PooledSession& session, const std::string& competition,
                                          const std::string* group = nullptr);

// The limited groups of competition, by group.
std::optional<std::vector<GroupPlaces>> PlacesOfCompetition(PooledSession& session,
                                                            const std::string& competition);

// One group's limit as the organiser sets it: a number of places, or none (no row).
struct PlacesChange {
  std::string group;
  std::optional<long long> places;
};

// Sets each group's limit: a number adds or changes its row (taken and paid stay; fewer
// places than taken turn newcomers away and take nothing from anyone), none removes it,
// refused while places are taken in the group (*detail names it). All or nothing. This
// server offers a raised limit at once (ForgetSeenPlaces).
CatalogueResult SetCompetitionPlaces(PooledSession& session, const std::string& competition,
                                     const std::vector<PlacesChange>& changes, std::string* detail,
                                     const AuditStep& audit);

struct Track {
  std::string trackid;  // how the track file words find it
  std::string name;
  std::string remark;
  std::string reporttime;
  std::string reportdis;
};

// "" when track may be stored; else the first problem, naming the field.
std::string TrackProblem(const Track& track);

std::optional<std::vector<Track>> ListTracks(PooledSession& session);
// Adds track (old_id "") or writes it over the track old_id; refused when another track
// has its trackid.
CatalogueResult SaveTrack(PooledSession& session, const std::string& old_id, const Track& track,
                          const AuditStep& audit);
CatalogueResult RemoveTrack(PooledSession& session, const std::string& trackid,
                            const AuditStep& audit);

}  // namespace ludora
