// Publishing event photos: many JPEGs at once into one photographer's folder of an event,
// each kept whole in big/ and as a small picture of the same name in small/, where the
// picture words and the photo listings find them. Names are made here, IMG_0001,
// IMG_0002, ... going on from the highest one in the folder, so a batch appears in the
// listings in the order it was chosen in, after the photos already there; a browser's
// file name never becomes one.
//
// Plain functions of their arguments and the store: thread-safe. Two batches into the
// same folder at once get different names (a name is taken only where nothing is).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/thumbnail.h"
#include "data/store_root.h"

namespace ludora {

// One photo of a batch.
struct PhotoUpload {
  std::string_view jpeg;  // as uploaded
  std::string label;      // how messages name it (the browser's file name): shown, never a path
};

struct PhotoBatch {
  std::string date;          // the event: "YYYYMMDD" ...
  std::string numnum;        // ... and its number (1 to 4 digits)
  std::string photographer;  // the folder (see CheckPhotographerName); made when new
  std::vector<PhotoUpload> photos;
};

struct PublishedPhoto {
  std::string label;
  std::string title;  // its name in the store without ".jpg", as the listings send it
  PictureSize photo;  // the full picture's size
  PictureSize small;  // the small picture's
};

struct PhotosPublished {
  std::string error;                 // why nothing was published; "" when all were
  std::vector<std::string> refused;  // "label: why" for each photo refused
  std::vector<PublishedPhoto> published;

  bool ok() const { return error.empty(); }
};

// The highest picture number a photographer's folder can reach (IMG_9999), so that the
// names sort in their order.
inline constexpr int kMostPhotoNumber = 9999;

// Checks every photo and makes its small picture; when all pass, writes each photo (the
// full one first, then the small one, so a listed picture can always be fetched in
// both sizes). When one is refused, none is written. When a write fails, the photos of
// the batch written so far are removed again and error says why.
PhotosPublished PublishPhotos(const StoreRoot& store, const PhotoBatch& batch);

// Removes the photo title (both sizes) from a photographer's folder; "" when gone.
std::string RemovePhoto(const StoreRoot& store, std::string_view date, std::string_view numnum,
                        std::string_view photographer, std::string_view title);

struct PhotographerListing {
  std::string name;     // the folder, as the listing sends it (UTF-8)
  size_t pictures = 0;  // what "protocol9picname" pages through: small pictures
};

struct PhotoEventListing {
  std::string event;   // the event folder, date and number run together
  std::string date;    // split off when the folder is a date and a number of up to 4
  std::string numnum;  // digits, as the console makes them; else both ""
  std::vector<PhotographerListing> photographers;  // by name
};

// Every event folder of the store's photos with its photographers, by name, for a page to
// offer.
std::vector<PhotoEventListing> ListPhotoFolders(const StoreRoot& store);

}  // namespace ludora
