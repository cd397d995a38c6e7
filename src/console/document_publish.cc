// Regulations and certificates from uploads.
#include "console/document_publish.h"

#include "console/publish_names.h"
#include "console/thumbnail.h"
#include "data/store_layout.h"
#include "data/store_writer.h"

namespace ludora {
namespace {

// Checks uploaded regulations and certificates and puts the accepted ones into the store under
// paths made from the event's key. Both publishing functions check the date and number first, then
// the content, and reach the store through Write. An empty error text means success throughout, so
// each step goes on only while it is empty. A batch of certificates is checked as a whole before
// its first file is written.
constexpr std::string_view kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";  // Word 97-2003
constexpr std::string_view kRtf = "{\\rtf";

DocumentPublished Write(const StoreRoot& store, const std::string& path, std::string_view bytes) {
  DocumentPublished published;
  published.store_path = path;
  // Asked before the write, since afterwards the new file itself would be found. It is set even if
  // the write then fails, so read it together with error.
  published.replaced = static_cast<bool>(store.OpenFile(path));
  published.error = ReplaceStoreFile(store, path, bytes);
  return published;
}

}  // namespace

std::string CheckRegulationDocument(std::string_view bytes) {
  if (bytes.starts_with(kCompoundFile) || bytes.starts_with(kRtf)) return "";
  const std::string_view instead = "; save it in Word as \"Word 97-2003 Document (*.doc)\" and upload that";
  // This test and the next choose the wording; a file that matches neither is refused as well by
  // the last return.
  if (bytes.starts_with("PK\x03\x04")) return "this is a .docx (or another ZIP file)" + std::string(instead);
  if (bytes.starts_with("%PDF")) {
    return "this is a PDF, and the mini-program opens the regulation as a Word document" +
           std::string(instead);
  }
  return "this is not a Word document" + std::string(instead);
}

DocumentPublished PublishRegulation(const StoreRoot& store, std::string_view date,
                                    std::string_view numnum, std::string_view document) {
  DocumentPublished published;
  published.error = CheckDocumentEvent(date, numnum);
  // Runs only when the event passed, so the first problem is the one reported.
  if (published.error.empty()) published.error = CheckRegulationDocument(document);
  if (!published.ok()) return published;
  return Write(store, RegulationFile(EventKey(date, numnum)), document);
}

CertificatesPublished PublishCertificates(const StoreRoot& store, std::string_view date,
                                          std::string_view numnum,
                                          const std::vector<Certificate>& certificates) {
  CertificatesPublished published;
  published.error = CheckDocumentEvent(date, numnum);
  if (!published.ok()) return published;
  if (certificates.empty()) {
    published.error = "no certificate was chosen";
    return published;
  }
  // Goes through the whole batch instead of stopping at the first refusal, so that one answer
  // lists every certificate to correct.
  for (size_t i = 0; i < certificates.size(); ++i) {
    const Certificate& certificate = certificates[i];
    std::string why = CheckCertificateName(certificate.name);
    if (why.empty()) {
      // Compares with the earlier certificates only: of the names A, B, A the third is refused and
      // the first is not. Without this, both would go to the same path and the later picture would
      // overwrite the earlier.
      for (size_t j = 0; j < i && why.empty(); ++j) {
        if (certificates[j].name == certificate.name) why = "the name is given twice";
      }
    }
    if (why.empty()) why = CheckJpeg(certificate.jpeg).error;
    if (!why.empty()) published.refused.push_back(certificate.name + ": " + why);
  }
  if (!published.refused.empty()) {
    published.error = std::to_string(published.refused.size()) + " of " +
                      std::to_string(certificates.size()) +
                      " certificates are refused, so none was published";
    return published;
  }
  const std::string event = EventKey(date, numnum);
  for (const Certificate& certificate : certificates) {
    DocumentPublished one = Write(store, CertificateFile(event, certificate.name), certificate.jpeg);
    // The failed file is not added to written, and the rest are not tried: if the second of three
    // fails, written holds one entry.
    if (!one.ok()) {
      published.error = one.error;
      return published;
    }
    published.written.push_back(std::move(one));
  }
  return published;
}

}  // namespace ludora
