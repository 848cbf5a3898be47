// An exclusive flock held for one device transaction and released with errno kept.
#pragma once

#include <cerrno>
#include <sys/file.h>

class flock_guard {
public:
	explicit flock_guard(int fd) : fd_(fd), held_(flock(fd, LOCK_EX) == 0) {}
	~flock_guard()
	{
		if (held_) {
			int saved = errno;
			flock(fd_, LOCK_UN);
			errno = saved;
		}
	}
	flock_guard(const flock_guard &) = delete;
	flock_guard &operator=(const flock_guard &) = delete;
	bool held() const { return held_; }

private:
	int fd_;
	bool held_;
};
