## Reference vectors of the NXDN convolutional code and its Viterbi decoding,
## made with Octave's communications package (Debian octave-communications):
##   octave --no-gui -q options/nxdn/tools/make_coding_reference.m
## writes options/nxdn/testdata/coding_reference.txt (seeded, reproducible).
##
## "enc <pattern> <message> <code>": convenc over poly2trellis(5, [23 35])
##   (message ends with 4 zero tail bits), then the channel's puncturing
##   pattern applied by selection (this convenc does not puncture itself).
## "dec <pattern> <received> <distance> <unique> <message>": received code bits
##   (2 where the pattern dropped a bit) with random errors, decoded by
##   exhaustive maximum-likelihood search over all 2^10 messages of 10
##   information and 4 tail bits: the smallest Hamming distance over the kept
##   bits, whether one message alone reaches it, and that message.
pkg load communications
rand("seed", 4700); randn("seed", 4700);
here = fileparts(mfilename("fullpath"));
out = fopen(fullfile(here, "..", "testdata", "coding_reference.txt"), "w");
trellis = poly2trellis(5, [23 35]);
patterns = {
  "none",   1;
  "sacch",  [1 1 1 1 1 0 1 1 1 1 1 0];
  "facch1", [1 0 1 1];
  "cac",    [1 1 1 0 1 1 1 1 1 1 1 0 1 1];
  "lcac",   [1 0 1 1 1 1 1 0 1 0 1 0 1 1 1 1 1 1 1 0 1 1 1 1 1 1];
};
bits = @(v) sprintf("%d", v);

## Encoder: the channels' block lengths and a few others.
lengths = [36 96 126 156 175 14];
for p = 1:rows(patterns)
  for n = lengths
    msg = [double(rand(1, n - 4) > 0.5) 0 0 0 0];
    code = convenc(msg, trellis);
    pat = patterns{p, 2};
    code = code(repmat(pat, 1, ceil(2 * n / numel(pat)))(1:2 * n) == 1);
    fprintf(out, "enc %s %s %s\n", patterns{p, 1}, bits(msg), bits(code));
  endfor
endfor

## Decoder: exhaustive maximum likelihood over 10 information bits.
k = 10; n = k + 4;
book = zeros(2^k, 2 * n);
msgs = zeros(2^k, n);
for m = 0:2^k - 1
  msgs(m + 1, :) = [double(dec2bin(m, k) == "1") 0 0 0 0];
  book(m + 1, :) = convenc(msgs(m + 1, :), trellis);
endfor
for p = 1:rows(patterns)
  pat = patterns{p, 2};
  keep = repmat(pat, 1, ceil(2 * n / numel(pat)))(1:2 * n) == 1;
  for c = 1:40
    sent = book(randi(2^k), :);
    errors = double(rand(1, 2 * n) < 0.04 * (1 + mod(c, 4)));
    rx = xor(sent, errors);
    dist = sum(xor(book(:, keep), rx(keep)), 2);
    best = min(dist);
    hits = find(dist == best);
    rx_soft = double(rx);
    rx_soft(!keep) = 2;
    fprintf(out, "dec %s %s %d %d %s\n", patterns{p, 1}, bits(rx_soft), best, numel(hits) == 1,
            bits(msgs(hits(1), :)));
  endfor
endfor
fclose(out);
