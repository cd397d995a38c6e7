// Test certificates through the openssl command line. Each certificate gets a private
// work folder holding the openssl configuration and the signing database, so calls never
// share state and a failed step leaves its output behind for inspection.
#include "support/test_certs.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"

namespace ludora::testing {
namespace {

// Makes test CAs, leaf certificates and bare RSA key pairs by running openssl one step at a time,
// each step throwing on failure. MakeTestCa and MakeLeafCertificate follow one path: prepare a
// work folder with its configuration, generate a key, produce the certificate, then delete the
// folder. A CA signs itself, while a leaf goes through a signing request and needs the certificate
// and key files of a CA made earlier. MakeRsaKeyPair writes only a private key and its public half
// and needs no configuration.
constexpr int kCaValidDays = 3650;

// Takes the first executable openssl along PATH. An empty entry stands for the current folder:
// "/a::/b" tries /a/openssl, ./openssl and /b/openssl in that order.
std::string OpensslProgram() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = (folder.empty() ? "." : folder) + "/openssl";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "/usr/bin/openssl";
}

// Runs one openssl step; throws naming the step and quoting openssl's complaint.
void RunOpenssl(const std::string& step, const std::vector<std::string>& arguments,
                const std::string& work_dir) {
  std::string err;
  int status = RunToEnd(OpensslProgram(), arguments, work_dir, nullptr, &err);
  if (status != 0) {
    throw std::runtime_error("openssl " + step + " failed (status " + std::to_string(status) +
                             "): " + err);
  }
}

// A subject field value with the characters -subj treats specially escaped.
std::string SubjectValue(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    // Unescaped, a "/" would begin a new field and a "+" would join a second one to the same part;
    // "a/b" becomes "a\/b".
    if (c == '/' || c == '\\' || c == '+' || c == '=') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string Subject(const std::string& name, const std::string& org_unit) {
  std::string subject = "/CN=" + SubjectValue(name);
  // An empty unit leaves the field out altogether, which the signing policy permits because it
  // lists the unit as optional.
  if (!org_unit.empty()) subject += "/OU=" + SubjectValue(org_unit);
  return subject;
}

// A UTC time as openssl's -startdate/-enddate take it, days_from_now days from now.
std::string OpensslDate(int days_from_now) {
  // A negative count gives a time in the past: -1 is this time yesterday. The cast comes before
  // the multiplication so that the seconds are computed in time_t, not int.
  std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) +
                     static_cast<std::time_t>(days_from_now) * 24 * 3600;
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  // The closing Z marks the time as UTC, so the fields must come from gmtime_r and not from local
  // time.
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
  return text;
}

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += separator;
    joined += item;
  }
  return joined;
}

// The openssl configuration for one certificate: request defaults, the CA extensions,
// and a throw-away signing database with the leaf extensions.
std::string Configuration(const std::string& work_dir, const std::vector<std::string>& alt_names,
                          bool client) {
  std::ostringstream text;
  // With copy_extensions = none a leaf gets its extensions from leaf_ext alone, and whatever a
  // request asks for is ignored. The policy requires a common name, so a leaf's name must not be
  // empty.
  text << "[ req ]\ndistinguished_name = req_dn\nprompt = no\n[ req_dn ]\n"
       << "[ ca_ext ]\nbasicConstraints = critical,CA:TRUE\n"
       << "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
       << "[ ca ]\ndefault_ca = test_ca\n"
       << "[ test_ca ]\ndatabase = " << work_dir << "/index.txt\n"
       << "new_certs_dir = " << work_dir << "\nserial = " << work_dir << "/serial\n"
       << "default_md = sha256\n"
       << "policy = any_policy\nunique_subject = no\ncopy_extensions = none\n"
       << "[ any_policy ]\ncommonName = supplied\norganizationalUnitName = optional\n"
       << "[ leaf_ext ]\nbasicConstraints = critical,CA:FALSE\n"
       << "keyUsage = critical,digitalSignature,keyEncipherment\n"
       << "extendedKeyUsage = " << (client ? "clientAuth" : "serverAuth") << "\n"
       << "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
  if (!alt_names.empty()) text << "subjectAltName = " << Join(alt_names, ",") << "\n";
  return text.str();
}

// Makes dir/.openssl-name with the configuration in it; returns the folder.
std::string PrepareWorkDir(const std::string& dir, const std::string& name,
                           const std::vector<std::string>& alt_names, bool client) {
  // The path is absolute because it is also written into the configuration, where it must hold
  // whatever folder openssl runs in.
  std::string work_dir = std::filesystem::absolute(dir + "/.openssl-" + name).string();
  // Clears what a failed call for the same name left behind, so that signing starts from an empty
  // database.
  std::filesystem::remove_all(work_dir);
  std::filesystem::create_directories(work_dir);
  // The ca command needs its database file to exist, even if empty. Each of these temporary
  // streams closes at the end of its statement, so the files are complete before openssl starts.
  std::ofstream(work_dir + "/index.txt");
  std::ofstream(work_dir + "/serial") << "01\n";  // -rand_serial picks the real one
  std::ofstream(work_dir + "/openssl.cnf") << Configuration(work_dir, alt_names, client);
  return work_dir;
}

// The key is a P-256 one unless rsa asks for 2048-bit RSA. No cipher is passed, so the file is
// unencrypted and later steps read it without a passphrase.
void MakeKey(const std::string& key_file, const std::string& work_dir, bool rsa = false) {
  RunOpenssl("genpkey (private key " + key_file + ")",
             rsa ? std::vector<std::string>{"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                            "rsa_keygen_bits:2048", "-out", key_file}
                 : std::vector<std::string>{"genpkey", "-algorithm", "EC", "-pkeyopt",
                                            "ec_paramgen_curve:P-256", "-out", key_file},
             work_dir);
}

}  // namespace

TestCertificate MakeTestCa(const std::string& dir, const std::string& name,
                           const std::string& org_unit) {
  // The leaf settings given here have no effect on a CA: req -x509 signs with the CA's own key and
  // takes only the ca_ext extensions.
  std::string work_dir = PrepareWorkDir(dir, name, {}, false);
  TestCertificate ca{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  MakeKey(ca.key_file, work_dir);
  RunOpenssl("req -x509 (CA certificate " + ca.cert_file + ")",
             {"req", "-config", work_dir + "/openssl.cnf", "-x509", "-new", "-key", ca.key_file,
              "-subj", Subject(name, org_unit), "-days", std::to_string(kCaValidDays),
              "-sha256", "-extensions", "ca_ext", "-out", ca.cert_file},
             work_dir);
  std::filesystem::remove_all(work_dir);
  return ca;
}

TestCertificate MakeLeafCertificate(const std::string& dir, const std::string& name,
                                    const TestCertificate& ca,
                                    const std::vector<std::string>& alt_names, int valid_days,
                                    bool client, bool rsa) {
  std::string work_dir = PrepareWorkDir(dir, name, alt_names, client);
  TestCertificate leaf{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  MakeKey(leaf.key_file, work_dir, rsa);
  std::string request_file = work_dir + "/request.csr";
  RunOpenssl("req (signing request for " + leaf.cert_file + ")",
             {"req", "-config", work_dir + "/openssl.cnf", "-new", "-key", leaf.key_file,
              "-subj", Subject(name, ""), "-out", request_file},
             work_dir);
  // An expired certificate is a day long and ended -valid_days days ago.
  int start_day = valid_days >= 0 ? 0 : valid_days - 1;
  // With valid_days 30 the certificate runs from now until 30 days on; with -2, start_day is -3,
  // so it ran from three days ago until two days ago. Without -batch the command would stop to ask
  // for confirmation, and -notext keeps the readable dump out of the file, leaving only the PEM
  // block.
  RunOpenssl("ca (signing " + leaf.cert_file + ")",
             {"ca", "-batch", "-config", work_dir + "/openssl.cnf", "-in", request_file,
              "-out", leaf.cert_file, "-cert", ca.cert_file, "-keyfile", ca.key_file,
              "-startdate", OpensslDate(start_day), "-enddate", OpensslDate(valid_days),
              "-extensions", "leaf_ext", "-notext", "-rand_serial"},
             work_dir);
  std::filesystem::remove_all(work_dir);
  return leaf;
}

TestCertificate MakeRsaKeyPair(const std::string& dir, const std::string& name) {
  // Here cert_file names a bare public key, not a certificate. The folder must already exist,
  // since no work folder is made below it.
  TestCertificate pair{dir + "/" + name + ".pub", dir + "/" + name + ".key"};
  MakeKey(pair.key_file, dir, true);
  RunOpenssl("pkey -pubout (" + pair.cert_file + ")",
             {"pkey", "-in", pair.key_file, "-pubout", "-out", pair.cert_file}, dir);
  return pair;
}

}  // namespace ludora::testing
