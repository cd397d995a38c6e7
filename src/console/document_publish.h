// Publishing an event's regulation and its participants' certificates, where
// "protocolregulation=" and "protocolcertificate=" read them: the Word document
// ZPVcertificate/<event>/saicheng.doc and the JPEG pictures ZPVcertificate/<event>/<name>.jpg,
// <event> being the date and a one-digit number (9 characters, as the words cut them).
//
// Plain functions of their arguments and the store: thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/store_root.h"

namespace ludora {

struct DocumentPublished {
  std::string error;       // why nothing was written; "" when written
  std::string store_path;  // the file written (or that would have been)
  bool replaced = false;   // a file was there before and is replaced

  bool ok() const { return error.empty(); }
};

// "" for a document the regulation word can hand out as a Word document: a Word 97-2003
// file (.doc) or RTF, which Word opens under the name saicheng.doc. A .docx, a PDF or
// anything else is refused with what to do instead.
std::string CheckRegulationDocument(std::string_view bytes);

// Writes document as the event's regulation, replacing the one there.
DocumentPublished PublishRegulation(const StoreRoot& store, std::string_view date,
                                    std::string_view numnum, std::string_view document);

// One certificate of a batch.
struct Certificate {
  std::string name;       // its 6-character name (see CheckCertificateName)
  std::string_view jpeg;  // the picture, as uploaded
};

struct CertificatesPublished {
  std::string error;                  // why nothing (or not all) was written
  std::vector<std::string> refused;   // "name: why" for each certificate refused
  std::vector<DocumentPublished> written;

  bool ok() const { return error.empty(); }
};

// Checks every certificate (its name, and that it is a whole JPEG picture) and, when all
// pass, writes them, replacing those of the same names. When one is refused, none is
// written. A failing write stops the batch; those written before it stay (each a whole
// picture) and are listed.
CertificatesPublished PublishCertificates(const StoreRoot& store, std::string_view date,
                                          std::string_view numnum,
                                          const std::vector<Certificate>& certificates);

}  // namespace ludora
