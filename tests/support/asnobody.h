#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

// Acts as an ordinary user would (user and group "nobody"), so that a folder without
// permissions stays closed even when the tests run as root. Applies to every thread.
class AsNobody {
  public:
    AsNobody() {
        if (::geteuid() != 0)
            return;
        active_ = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    }
    ~AsNobody() {
        if (active_) {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

  private:
    bool active_ = false;
};
