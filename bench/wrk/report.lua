-- One parseable line at the end of a wrk run:
--   WRK rps=<req/s> p50_ms=<ms> p90_ms=<ms> p99_ms=<ms> max_ms=<ms> requests=<n> bytes=<n>
--       errors=<socket errors> non2xx=<n>
-- Extra request headers come from wrk's own -H option.

done = function(summary, latency, requests)
   local secs = summary.duration / 1e6
   local e = summary.errors
   io.write(string.format(
      "WRK rps=%.1f p50_ms=%.3f p90_ms=%.3f p99_ms=%.3f max_ms=%.3f requests=%d bytes=%d errors=%d non2xx=%d\n",
      summary.requests / secs,
      latency:percentile(50) / 1000, latency:percentile(90) / 1000,
      latency:percentile(99) / 1000, latency.max / 1000,
      summary.requests, summary.bytes,
      e.connect + e.read + e.write + e.timeout, e.status))
end
