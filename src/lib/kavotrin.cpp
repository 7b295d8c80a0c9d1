// The library's face: a run of the tool (consume_input) whose streams go to the caller's
// handler, and whose listing comes back as values.

#include "kavotrin/kavotrin.h"

#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "es/es.h"
#include "frontend/listing.h"
#include "frontend/program.h"
#include "route/router.h"
#include "events/stream_key.h"
#include "sinks/sink.h"
#include "sinks/wav.h"

namespace kavotrin {
namespace {

// Copies what a record says now into a caller's value. Both open() and listed() use it; packet
// counts, times and rates are left for listed() to add. An unknown codec becomes an empty string,
// not the word "unknown" that holds_text prints.
Stream stream_of(const route::StreamRecord& s) {
  Stream stream;
  stream.id = stream_key_name(s.key);
  stream.kind = es::kind_name(s.info.kind);
  stream.codec = s.info.codec != es::Codec::unknown ? es::codec_name(s.info.codec) : "";
  stream.pid = s.key.pid;
  stream.program = s.program;
  stream.language = s.language;
  const es::Facts& f = s.info.facts;
  stream.width = f.width;
  stream.height = f.height;
  stream.sample_rate = f.sample_rate;
  stream.channels = f.channels;
  stream.bits_per_sample = f.bits_per_sample;
  return stream;
}

// One stream's payload, forwarded to the handler as it comes: runs of the reader's buffer,
// or copies in hand; DVD LPCM turned into WAV sample data on the way, as --all's file has it.
class HandlerSink final : public events::Consumer {
 public:
  HandlerSink(PayloadHandler& handler, std::string id, const route::StreamRecord& record)
      : handler_(handler), id_(std::move(id)) {
    // wav_ is set only for streams that go out as WAV; bytes() tests it to choose between
    // forwarding and converting.
    if (sinks::goes_out_as_wav(record.info, record.lpcm)) {
      wav_.emplace(*record.lpcm);
    }
  }
  void unit_begin(const events::Unit& unit) override {
    Unit u;
    // A unit without a time stamp leaves the field of `u` as Unit initialises it.
    if (unit.pts) u.pts = static_cast<std::int64_t>(*unit.pts);
    if (unit.dts) u.dts = static_cast<std::int64_t>(*unit.dts);
    u.offset = unit.offset;
    handler_.begin_unit(id_, u);
  }
  void bytes(const std::uint8_t* data, std::size_t size, Lender*) override {
    if (!wav_) {
      // No copy is made here: the handler sees the caller's own buffer.
      handler_.payload(id_, {data, size});
      return;
    }
    // The buffer is reused from call to call, so a converted run holds its bytes only until the
    // next one.
    converted_.clear();
    wav_->convert({data, size}, converted_);
    // A run may convert to nothing; the handler then gets no call.
    if (converted_.empty()) return;
    handler_.payload(id_, {reinterpret_cast<const std::uint8_t*>(converted_.data()),
                           converted_.size()});
  }
  void close() override {}
  std::string flush_for_exit() override { return {}; }

 private:
  PayloadHandler& handler_;
  std::string id_;
  std::optional<sinks::LpcmToWav> wav_;
  std::string converted_;
};

// Links one run to the caller's handler: open() makes a sink for each stream, and listed() copies
// the final figures into listing_, which run() takes afterwards.
class Consumer : public RunConsumer {
 public:
  explicit Consumer(PayloadHandler* handler) : handler_(handler) {}

  events::Consumer* open(const route::StreamRecord& record) override {
    // With no handler, as from list_input, every stream is passed over and only the listing is
    // gathered.
    if (handler_ == nullptr) return nullptr;
    const Stream stream = stream_of(record);
    // Comes before the sink exists, so the handler hears of a stream before any of its payload.
    handler_->begin_stream(stream);
    // The sinks must live until the run ends. Holding them by pointer keeps the returned address
    // good when the vector grows.
    sinks_.push_back(std::make_unique<HandlerSink>(*handler_, stream.id, record));
    return sinks_.back().get();
  }

  void listed(const ::Listing& l) override {
    listing_.format = format_name(l);
    listing_.size = l.size;
    for (const auto& s : l.router.streams()) {
      // The record is read afresh, not reused from open(), which saw it at the stream's first
      // packet.
      Stream stream = stream_of(*s);
      stream.packets = s->packets;
      stream.bytes = s->bytes;
      if (s->first_pts) stream.first_pts = static_cast<std::int64_t>(*s->first_pts);
      stream.last_pts = s->last_pts;
      stream.start_ms = start_ms(l, *s);
      stream.duration = stream_duration(*s);
      stream.bit_rate = stream_bit_rate(*s);
      listing_.streams.push_back(std::move(stream));
    }
  }

  kavotrin::Listing listing_;

 private:
  PayloadHandler* handler_;
  std::vector<std::unique_ptr<HandlerSink>> sinks_;
};

// The last line of `text`, without its newline.
std::string last_line(const std::string& text) {
  // Trailing newlines go first, or the last line would be empty: "a\nb\n\n" gives "b". Empty text
  // gives an empty string.
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  const std::size_t newline = line.find_last_of('\n');
  return newline == std::string::npos ? line : line.substr(newline + 1);
}

Result run(const std::string& input, PayloadHandler* handler,
           const std::vector<std::string>& wanted) {
  Result result;
  // consume_input requires valid IDs, so they are checked before any input is read; the first bad
  // one ends the call.
  for (const std::string& id : wanted) {
    if (!parse_stream_key(id) && !parse_pid(id)) {
      result.messages = "Stream " + (id.empty() ? std::string("an empty ID") : id) +
                        " is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a "
                        "PID (0 to 1fff)\n";
      result.error.message = last_line(result.messages);
      return result;
    }
  }
  try {
    Consumer consumer(handler);
    std::string json;
    result.status = consume_input(input, wanted, consumer, json, result.messages);
    // The format stays empty until listed() has run, so a run that stopped earlier leaves
    // result.listing untouched.
    if (!consumer.listing_.format.empty()) {
      result.listing = std::move(consumer.listing_);
      // Must follow the move above, which replaces the whole listing, its json included.
      result.listing.json = std::move(json);
    }
  } catch (const std::exception& failure) {
    result.status = 1;
    // Exceptions from the handler end up here too. The text is appended, so messages already
    // written stay, and the line added last becomes the error message.
    result.messages += std::string("The run stopped: ") + failure.what() + "\n";
  } catch (...) {
    result.status = 1;
    result.messages += "The run stopped: an exception of an unknown type\n";
  }
  result.ok = result.status == 0;
  if (!result.ok) {
    result.error.message = last_line(result.messages);
    // A failed run that wrote no message still gets an error text, built from its status.
    if (result.error.message.empty()) {
      result.error.message = "The run ended with status " + std::to_string(result.status);
    }
  }
  return result;
}

}  // namespace

Result list_input(const std::string& input) { return run(input, nullptr, {}); }

Result split_input(const std::string& input, PayloadHandler& handler,
                   const std::vector<std::string>& wanted) {
  return run(input, &handler, wanted);
}

}  // namespace kavotrin
