// The script's table of error numbers the user chose not to be asked about again ("do not ask
// again" on an alert). The script controller keeps it in the script document, so an ignored
// alert stays ignored in later runs.
//
// Thread-safety: alerts read and set it from the worker and the channel's threads.
#ifndef TIDEMARK_ENGINE_REPORTING_KWRIGNORETABLE_H_
#define TIDEMARK_ENGINE_REPORTING_KWRIGNORETABLE_H_

class KWRIgnoreTable {
 public:
  virtual ~KWRIgnoreTable() = default;

  virtual void setIgnoreError(int errorNumber, bool ignore) = 0;
  virtual bool getIgnoreError(int errorNumber) const = 0;
};

#endif  // TIDEMARK_ENGINE_REPORTING_KWRIGNORETABLE_H_
