// Photos from uploads, named by the console, and the store's photo folders.
#include "console/photo_publish.h"

#include <algorithm>
#include <cstdio>

#include "console/publish_names.h"
#include "data/folder_scan.h"
#include "data/store_layout.h"
#include "data/store_writer.h"

namespace ludora {
namespace {

// Publishes, removes and lists event photos, each stored under one title in a big and a small
// folder. Publishing runs in two stages: everything that can be refused is checked and the small
// pictures are made in memory, and only then are files written. Numbers go on from the highest
// found by HighestNumber, while create-only writes settle which batch gets a name. Files of an
// unfinished batch are taken away again, so the caller gets either all photos or an error.
constexpr std::string_view kPhotoPrefix = "IMG_";

// Pads to four digits, so 7 becomes IMG_0007 and names sort as their numbers do up to 9999. The
// buffer takes the prefix, the 11 characters of the longest 32-bit int and the ending zero.
std::string PhotoTitle(int number) {
  char title[16];
  std::snprintf(title, sizeof title, "IMG_%04d", number);
  return title;
}

// The number of a title IMG_ + digits, or -1.
int PhotoNumber(std::string_view title) {
  // At most 6 digits are accepted, so the sum below stays within 999999 and cannot overflow an
  // int. IMG_12 and IMG_0012 both give 12.
  if (!title.starts_with(kPhotoPrefix) || title.size() == kPhotoPrefix.size() ||
      title.size() > kPhotoPrefix.size() + 6) {
    return -1;
  }
  int number = 0;
  for (char ch : title.substr(kPhotoPrefix.size())) {
    if (ch < '0' || ch > '9') return -1;
    number = number * 10 + (ch - '0');
  }
  return number;
}

// The highest photo number in big/ and small/ of a photographer's folder; 0 for none.
int HighestNumber(const StoreRoot& store, const std::string& event, const std::string& photographer) {
  int highest = 0;
  for (std::string_view size : {kBigPictureFolder, kSmallPictureFolder}) {
    for (const FolderEntry& entry :
         ScanStoreFolder(store, PhotoSizeFolder(event, photographer, size), ".jpg")) {
      // Names of another form count as -1 and so never raise the maximum. With IMG_0007 in big and
      // IMG_0005 in small the result is 7, and the next photo tries 8.
      highest = std::max(highest, PhotoNumber(EntryTitle(entry.name)));
    }
  }
  return highest;
}

std::string CheckEvent(std::string_view date, std::string_view numnum) {
  std::string error = CheckEventDate(date);
  if (error.empty()) error = CheckEventNumber(numnum);
  return error;
}

// The photos of published removed again, as the batch did not finish.
void RemoveAll(const StoreRoot& store, const std::string& event, const std::string& photographer,
               const std::vector<PublishedPhoto>& published) {
  for (const PublishedPhoto& photo : published) {
    // The small picture goes first, as in RemovePhoto, so that a listing does not offer a photo
    // whose full picture is already gone.
    RemoveStoreFile(store, PhotoFile(event, photographer, kSmallPictureFolder, photo.title));
    RemoveStoreFile(store, PhotoFile(event, photographer, kBigPictureFolder, photo.title));
  }
}

}  // namespace

PhotosPublished PublishPhotos(const StoreRoot& store, const PhotoBatch& batch) {
  PhotosPublished result;
  result.error = CheckEvent(batch.date, batch.numnum);
  if (result.error.empty()) result.error = CheckPhotographerName(batch.photographer);
  if (result.error.empty() && batch.photos.empty()) result.error = "no photo was chosen";
  if (!result.ok()) return result;

  std::vector<SmallPicture> smalls;
  smalls.reserve(batch.photos.size());
  for (const PhotoUpload& photo : batch.photos) {
    // A refused photo gets an entry too, which keeps smalls[i] matched to photos[i]. Going on
    // after a refusal lets one reply name every photo that has to be replaced.
    smalls.push_back(MakeSmallPicture(photo.jpeg));
    if (!smalls.back().ok()) result.refused.push_back(photo.label + ": " + smalls.back().error);
  }
  if (!result.refused.empty()) {
    result.error = std::to_string(result.refused.size()) + " of " +
                   std::to_string(batch.photos.size()) +
                   " photos are refused, so none was published";
    return result;
  }

  const std::string event = EventKey(batch.date, batch.numnum);
  // Only a starting point: another batch may write between this scan and the loop, which the
  // create-only writes below notice.
  int number = HighestNumber(store, event, batch.photographer);
  for (size_t i = 0; i < batch.photos.size(); ++i) {
    // A name is taken only where neither size has it yet; one taken meanwhile by another
    // batch is passed over.
    for (;;) {
      // Counts up before each try and is not reset between photos, so titles follow the order of
      // the batch even when some numbers are skipped. The break leaves only the inner loop; the
      // check after it sees the error and undoes the batch.
      if (++number > kMostPhotoNumber) {
        result.error = "the photographer's folder holds pictures up to " + PhotoTitle(kMostPhotoNumber) +
                       ": publish into another photographer's folder";
        break;
      }
      const std::string title = PhotoTitle(number);
      const std::string big = PhotoFile(event, batch.photographer, kBigPictureFolder, title);
      const std::string small = PhotoFile(event, batch.photographer, kSmallPictureFolder, title);
      StoreWriteResult written = WriteStoreFile(store, big, batch.photos[i].jpeg, StoreWriteMode::kCreateOnly);
      if (written.already_there) continue;
      if (written.written) {
        written = WriteStoreFile(store, small, smalls[i].jpeg, StoreWriteMode::kCreateOnly);
        // The full picture was just written but the small name is taken, so the pair cannot share
        // this number. The new full picture is removed and the next number tried.
        if (written.already_there) {
          RemoveStoreFile(store, big);
          continue;
        }
        // This photo is not yet in result.published, so RemoveAll would not find its full picture;
        // it has to go here.
        if (!written.written) RemoveStoreFile(store, big);
      }
      if (!written.written) {
        result.error = written.error;
        break;
      }
      result.published.push_back({batch.photos[i].label, title, smalls[i].photo, smalls[i].size});
      break;
    }
    if (!result.ok()) {
      RemoveAll(store, event, batch.photographer, result.published);
      // The files are gone again, so the result must not name them as published.
      result.published.clear();
      return result;
    }
  }
  return result;
}

std::string RemovePhoto(const StoreRoot& store, std::string_view date, std::string_view numnum,
                        std::string_view photographer, std::string_view title) {
  std::string error = CheckEvent(date, numnum);
  if (error.empty()) error = CheckPhotographerName(photographer);
  // The title becomes part of a path, so only IMG_ and 1 to 6 digits get through; a slash or a dot
  // is refused here.
  if (error.empty() && PhotoNumber(title) < 0) error = "no such photo: " + std::string(title);
  if (!error.empty()) return error;
  const std::string event = EventKey(date, numnum);
  // The small one first: the listing stops offering it before its full picture goes.
  for (std::string_view size : {kSmallPictureFolder, kBigPictureFolder}) {
    std::string removed = RemoveStoreFile(store, PhotoFile(event, photographer, size, title));
    // Stops at the first failure, so when the small picture cannot be removed the full one stays
    // with it.
    if (!removed.empty()) return removed;
  }
  return "";
}

// Nothing is sorted here: events and photographers keep the order in which ScanStoreFolder gives
// them.
std::vector<PhotoEventListing> ListPhotoFolders(const StoreRoot& store) {
  std::vector<PhotoEventListing> events;
  for (const FolderEntry& event_entry : ScanStoreFolder(store, kPictureFolder, "")) {
    if (!event_entry.is_folder) continue;
    PhotoEventListing event;
    event.event = event_entry.name;
    // More than 8 characters means that something is left for the number. "202405181" splits into
    // 20240518 and 1, while a folder that does not split this way is still listed, with date and
    // numnum empty.
    if (event.event.size() > 8 && CheckEventDate(std::string_view(event.event).substr(0, 8)).empty() &&
        CheckEventNumber(std::string_view(event.event).substr(8)).empty()) {
      event.date = event.event.substr(0, 8);
      event.numnum = event.event.substr(8);
    }
    for (const FolderEntry& entry : ScanStoreFolder(store, PhotoEventFolder(event.event), "")) {
      if (!entry.is_folder) continue;
      PhotographerListing photographer{entry.name, 0};
      // Counted as "protocol9picname" counts: every name with a title.
      for (const FolderEntry& picture :
           ScanStoreFolder(store, PhotoSizeFolder(event.event, entry.name, kSmallPictureFolder), ".jpg")) {
        const std::string title = EntryTitle(picture.name);
        if (!title.empty() && title != ".") ++photographer.pictures;
      }
      event.photographers.push_back(std::move(photographer));
    }
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace ludora
