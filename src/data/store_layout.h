// Where each kind of file lies in the file store, in one place: the words that read the
// store and the console that publishes into it build their paths here, so a file the
// console writes is the file a word reads.
//
// The functions only join texts; they check nothing. Paths use "/" and are store paths
// as StoreRoot takes them (relative to `store.root`). The words pass request values in
// as they came, and StoreRoot refuses what would lead out of the root; the console
// passes only names it has checked or made itself.
#pragma once

#include <string>
#include <string_view>

namespace ludora {

inline constexpr std::string_view kPictureFolder = "ZPVpicture";
inline constexpr std::string_view kCertificateFolder = "ZPVcertificate";
inline constexpr std::string_view kPublicityFolder = "ZPVpublicity";
inline constexpr std::string_view kTrackFolder = "ZPVtrack";

// Each photo is kept twice under the same file name: in full and as a small picture.
inline constexpr std::string_view kBigPictureFolder = "big";
inline constexpr std::string_view kSmallPictureFolder = "small";

// The event key of the photo, certificate and result folders: the date and the event's
// number run together, with no separator ("20240512" and "1" make "202405121").
inline std::string EventKey(std::string_view date, std::string_view numnum) {
  return std::string(date) + std::string(numnum);
}

// The photo folder of an event, holding one folder per photographer.
inline std::string PhotoEventFolder(std::string_view event) {
  return std::string(kPictureFolder) + "/" + std::string(event);
}

// One photographer's folder of an event, holding big/ and small/.
inline std::string PhotographerFolder(std::string_view event, std::string_view photographer) {
  return PhotoEventFolder(event) + "/" + std::string(photographer);
}

// big/ or small/ (size_folder) of a photographer's folder.
inline std::string PhotoSizeFolder(std::string_view event, std::string_view photographer,
                                   std::string_view size_folder) {
  return PhotographerFolder(event, photographer) + "/" + std::string(size_folder);
}

// A photo titled picture (its file name without ".jpg") in big/ or small/.
inline std::string PhotoFile(std::string_view event, std::string_view photographer,
                             std::string_view size_folder, std::string_view picture) {
  return PhotoSizeFolder(event, photographer, size_folder) + "/" + std::string(picture) + ".jpg";
}

// The certificate folder of an event: its regulation, its certificates, its result files.
inline std::string CertificateEventFolder(std::string_view event) {
  return std::string(kCertificateFolder) + "/" + std::string(event);
}

inline constexpr std::string_view kRegulationFileName = "saicheng.doc";

inline std::string RegulationFile(std::string_view event) {
  return CertificateEventFolder(event) + "/" + std::string(kRegulationFileName);
}

// A participant's certificate picture, named (without ".jpg") by the participant.
inline std::string CertificateFile(std::string_view event, std::string_view name) {
  return CertificateEventFolder(event) + "/" + std::string(name) + ".jpg";
}

// An event's result files, searched in the order of their letters.
inline constexpr std::string_view kResultFileLetters = "ABCDEFGH";

inline std::string ResultFileName(std::string_view event, char letter) {
  return std::string(event) + letter + ".txt";
}

inline std::string ResultFile(std::string_view event, char letter) {
  return CertificateEventFolder(event) + "/" + ResultFileName(event, letter);
}

// A notice, named (without ".txt") as the notice listing names it.
inline std::string NoticeFile(std::string_view name) {
  return std::string(kPublicityFolder) + "/" + std::string(name) + ".txt";
}

inline std::string TrackFile(std::string_view track_id) {
  return std::string(kTrackFolder) + "/" + std::string(track_id) + ".txt";
}

}  // namespace ludora
