// Exit statuses of the tools, one table for all of them, so that a script
// can tell a mistyped command from a module that is not there, and one
// unreachable module from another that answers but sends nothing.
#pragma once

namespace tools {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;         // the run did not do what was asked (frames missing, a file not written, ...)
constexpr int EXIT_USAGE = 2;          // the command line is wrong
constexpr int EXIT_OUTPUT_FOLDER = 3;  // the output folder cannot be used (zentrav-acquire)
constexpr int EXIT_REFUSED = 4;        // nothing listens on the module's RTSP port
constexpr int EXIT_UNREACHABLE = 5;    // no route to the module, or no answer to the connection
constexpr int EXIT_SILENT = 6;         // connected, but no RTSP answer or no frame within the time-out
constexpr int EXIT_CREDENTIALS = 7;    // the module asks for credentials, or refused the ones given
constexpr int EXIT_NOT_A_STREAM = 8;   // the answer is not RTSP, or not the stream the plug-in reads

}  // namespace tools
