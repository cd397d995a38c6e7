// The pool of kept WeChat handles without any transfer: which idle handle a lease gets,
// and which idle handles the pool lets go (past its capacity, or idle past its limit,
// so that a burst's handles and their dead connections do not linger).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "wechat/curl_handle_pool.h"

namespace ludora::testing {
namespace {

using std::chrono::milliseconds;

TEST(CurlHandlePool, AnIdleHandleGoesBackOutUnderItsOwnKey) {
  CurlHandlePool pool(4, nullptr);
  CURL* login = nullptr;
  {
    CurlHandlePool::Lease lease = pool.Take("login");
    ASSERT_TRUE(lease);
    login = lease.get();
  }
  CurlHandlePool::Lease other = pool.Take("pay");
  EXPECT_NE(other.get(), login);
  CurlHandlePool::Lease again = pool.Take("login");
  EXPECT_EQ(again.get(), login);
}

TEST(CurlHandlePool, AFullPoolLetsTheOldestIdleHandleGo) {
  CurlHandlePool pool(2, nullptr);
  {
    CurlHandlePool::Lease a = pool.Take("k"), b = pool.Take("k"), c = pool.Take("k");
  }
  EXPECT_EQ(pool.IdleCount(), 2u);
}

TEST(CurlHandlePool, HandlesIdlePastTheLimitAreLetGoWhenAnotherComesBack) {
  CurlHandlePool pool(8, nullptr, milliseconds(100));
  {
    CurlHandlePool::Lease a = pool.Take("k"), b = pool.Take("k"), c = pool.Take("k");
  }
  ASSERT_EQ(pool.IdleCount(), 3u);
  std::this_thread::sleep_for(milliseconds(250));
  // Steady traffic of one call at a time: the burst's other two handles go.
  { CurlHandlePool::Lease one = pool.Take("k"); }
  EXPECT_EQ(pool.IdleCount(), 1u);
}

}  // namespace
}  // namespace ludora::testing
