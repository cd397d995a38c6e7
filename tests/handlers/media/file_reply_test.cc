// Stored files sent whole by the picture, regulation and certificate command words: the
// exact header, the body in every piece size, the two picture sizes, and files read by
// two clients at once, or shrinking or written over while they are sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/unique_fd.h"
#include "support/file_store_fixture.h"

namespace ludora::testing {
namespace {

constexpr const char* kMsword = "application/msword";
constexpr const char* kHtml = "text/html";
constexpr std::time_t kStoredTime = 1614928089;
constexpr const char* kStoredDate = "Fri, 05 Mar 2021 07:08:09 GMT";

void SetModified(const std::string& path, std::time_t time) {
  timespec times[2] = {{time, 0}, {time, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Checks that reply is the file reply of content under content_type, its header exact
// line by line; the Date line carries the worker's start date, whose value the test
// cannot know, so only its form is checked.
void ExpectFileReply(const RawReply& reply, const std::string& content_type,
                     const std::string& content) {
  SplitReply split = Split(reply.bytes);
  std::smatch date;
  ASSERT_TRUE(std::regex_search(split.header, date, std::regex("\r\nDate: ([^\r]*)\r\n")))
      << split.header;
  EXPECT_TRUE(std::regex_match(date[1].str(),
                               std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                          "\\d\\d:\\d\\d:\\d\\d GMT")))
      << date[1];
  EXPECT_EQ(split.header, "HTTP/1.0 200 OK\r\nServer: ReZuvore Server\r\nDate: " + date[1].str() +
                              "\r\nContent-Type: " + content_type +
                              "\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                              std::to_string(content.size()) + "\r\nLast-Modified: " +
                              kStoredDate + "\r\n\r\n");
  EXPECT_EQ(split.body.size(), content.size());
  EXPECT_TRUE(split.body == content) << "body differs from the stored file";
  EXPECT_FALSE(reply.reset);
}

// A client that reads a reply in two steps, so a test can act while the server is still
// in the middle of sending a file.
class SlowClient {
 public:
  SlowClient(int port, const std::string& target) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect failed");
    }
    std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("send failed");
    }
  }
  ~SlowClient() { close(fd_); }

  // Reads until the header is complete (a little of the body may come with it).
  bool ReadHeader() { return ReadUntil(true); }
  // Reads the rest, until the server closes.
  bool ReadRest() { return ReadUntil(false); }
  const std::string& Bytes() const { return bytes_; }

  // Waits until the bytes waiting to be read stop growing: the server is then parked on a
  // full socket and sends nothing more until this client reads again. A change made
  // before that could land in the middle of a sendfile() call, which no check can stop.
  bool WaitUntilServerStalls() {
    int last = -1;
    int steady = 0;
    for (int round = 0; round < 200; ++round) {
      int waiting = 0;
      if (ioctl(fd_, FIONREAD, &waiting) != 0) return false;
      steady = waiting == last ? steady + 1 : 0;
      if (steady == 4) return true;
      last = waiting;
      usleep(50 * 1000);
    }
    return false;
  }

 private:
  bool ReadUntil(bool header_only) {
    char buffer[4096];
    for (;;) {
      if (header_only && bytes_.find("\r\n\r\n") != std::string::npos) return true;
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, 10000) <= 0) return false;
      ssize_t got = recv(fd_, buffer, header_only ? 1 : sizeof buffer, 0);
      if (got < 0) return false;
      if (got == 0) return !header_only;
      bytes_.append(buffer, static_cast<size_t>(got));
    }
  }

  int fd_ = -1;
  std::string bytes_;
};

// Bigger than everything the kernel buffers on a loopback connection whose client does
// not read, so the server is certainly still sending when the test acts.
constexpr size_t kLargeSize = 24u << 20;
constexpr const char* kOneJpg = "/protocolonejpg=";

using FileReplyTest = FileStoreTest;

TEST_F(FileReplyTest, SendsTheWholeFileInEveryPieceSize) {
  // Pieces are 5001 bytes: none, exactly one, one plus a byte, and a short last piece.
  for (size_t size : {0u, 1u, 5001u, 5002u, 12000u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string content = PatternBytes(size, static_cast<unsigned>(size));
    SetModified(PutInStore("1.jpg", content), kStoredTime);
    ExpectFileReply(Fetch(kOneJpg), kMsword, content);
  }
}

TEST_F(FileReplyTest, EachCommandWordSendsItsFileUnderItsContentType) {
  struct Case {
    const char* target;
    const char* store_path;
    const char* content_type;
  };
  const Case cases[] = {
      {"/?protocoldownloadpicbig=&date=20240501&numnum=001&name9pic=ph&bigpic=p",
       "ZPVpicture/20240501001/ph/big/p.jpg", kMsword},
      {"/?protocoldownloadpicsmall=&date=20240501&numnum=001&name9pic=ph&smallpic=p",
       "ZPVpicture/20240501001/ph/small/p.jpg", kMsword},
      {"/protocolonejpg=", "1.jpg", kMsword},
      {"/xprotocolregulation=202405121", "ZPVcertificate/202405121/saicheng.doc", kMsword},
      {"/xprotocolcertificate=202405121100001", "ZPVcertificate/202405121/100001.jpg", kHtml},
  };
  unsigned seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string content = PatternBytes(7000, ++seed);
    SetModified(PutInStore(c.store_path, content), kStoredTime);
    ExpectFileReply(Fetch(c.target), c.content_type, content);
  }
}

TEST_F(FileReplyTest, SmallAndBigPictureOfOneNameAreTwoFilesOfTheEventFolder) {
  PutInStore("ZPVpicture/20240501001/ph/small/p.jpg", "small picture");
  PutInStore("ZPVpicture/20240501001/ph/big/p.jpg", "big picture");
  // Decoys for a path that put a separator between date and numnum.
  PutInStore("ZPVpicture/20240501/001/ph/small/p.jpg", "wrong small");
  PutInStore("ZPVpicture/20240501/001/ph/big/p.jpg", "wrong big");

  const std::string event = "&date=20240501&numnum=001&name9pic=ph";
  EXPECT_EQ(Split(Fetch("/?protocoldownloadpicsmall=" + event + "&smallpic=p").bytes).body,
            "small picture");
  EXPECT_EQ(Split(Fetch("/?protocoldownloadpicbig=" + event + "&bigpic=p").bytes).body,
            "big picture");
}

TEST_F(FileReplyTest, TwoClientsDownloadingOnePictureAtOnceAreBothServed) {
  std::string content = PatternBytes(kLargeSize, 7);
  SetModified(PutInStore("1.jpg", content), kStoredTime);

  SlowClient first(Port(), kOneJpg);
  ASSERT_TRUE(first.ReadHeader());
  // The first worker now holds the file open, stuck in the middle of sending it.
  ExpectFileReply(Get(Port(), kOneJpg, 20000), kMsword, content);
  ASSERT_TRUE(first.ReadRest());
  ExpectFileReply(RawReply{first.Bytes()}, kMsword, content);
}

TEST_F(FileReplyTest, FileShrinkingWhileSentEndsTheReplyShortWithOnlyItsOwnBytes) {
  std::string content = PatternBytes(kLargeSize, 9);
  std::string path = PutInStore("1.jpg", content);

  SlowClient client(Port(), kOneJpg);
  ASSERT_TRUE(client.ReadHeader());
  ASSERT_TRUE(client.WaitUntilServerStalls());
  std::filesystem::resize_file(path, 0);
  ASSERT_TRUE(client.ReadRest());

  SplitReply split = Split(client.Bytes());
  EXPECT_NE(split.header.find("\r\nContent-Length: " + std::to_string(kLargeSize) + "\r\n"),
            std::string::npos);
  EXPECT_LT(split.body.size(), kLargeSize);
  EXPECT_TRUE(split.body == content.substr(0, split.body.size()))
      << "bytes that are not the file's were sent";
}

// An upload that replaces a file in place while a client is still reading it: the bytes
// after the change belong to another picture, so the reply ends short instead. Truncated
// and written afresh (as FTP and cp do), what was sent stays the old file's; written over
// as it stands, the pages sendfile() already queued change with the file, so there only
// the end is checked.
TEST_F(FileReplyTest, FileWrittenOverWhileSentEndsTheReplyShort) {
  struct Case {
    const char* name;
    int open_flags;
    bool sent_bytes_kept;
  };
  for (const Case& change : {Case{"truncated and written again", O_WRONLY | O_TRUNC, true},
                             Case{"written over in place", O_WRONLY, false}}) {
    SCOPED_TRACE(change.name);
    std::string content = PatternBytes(kLargeSize, 9);
    std::string other = PatternBytes(kLargeSize, 10);
    std::string path = PutInStore("1.jpg", content);

    SlowClient client(Port(), kOneJpg);
    ASSERT_TRUE(client.ReadHeader());
    ASSERT_TRUE(client.WaitUntilServerStalls());
    {
      UniqueFd file(open(path.c_str(), change.open_flags | O_CLOEXEC));
      ASSERT_TRUE(file.Valid());
      ASSERT_EQ(write(file.Get(), other.data(), other.size()),
                static_cast<ssize_t>(other.size()));
    }
    ASSERT_TRUE(client.ReadRest());

    SplitReply split = Split(client.Bytes());
    EXPECT_LT(split.body.size(), kLargeSize) << "the file written over it was sent on";
    if (change.sent_bytes_kept) {
      EXPECT_TRUE(split.body == content.substr(0, split.body.size()))
          << "bytes of the file written over it were sent";
    }
  }
}

}  // namespace
}  // namespace ludora::testing
