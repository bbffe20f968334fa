// The exit statuses every subcommand of kuv_web returns.
#ifndef KUV_WEB_COMPANION_EXIT_STATUS_H
#define KUV_WEB_COMPANION_EXIT_STATUS_H

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;  // the check or the work failed
constexpr int STATUS_USAGE = 2;

#endif
