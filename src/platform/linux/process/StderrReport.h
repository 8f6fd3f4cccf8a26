// The error report where no display can show a box: one line on standard
// error, "<caption>: <text>".
#pragma once

#include <string>

// Never blocks for long: a standard error that nobody reads (a full pipe, a
// stopped terminal) loses the line instead of hanging the process.
void WriteStderrReport(const std::string& caption, const std::string& text);

// The line WriteStderrReport writes, line break included: cut to what a
// pipe takes in one piece.
std::string StderrReportLine(const std::string& caption, const std::string& text);
