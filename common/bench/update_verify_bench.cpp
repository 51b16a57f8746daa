// What checking a downloaded update's signature costs: a 50 MB package, signed as the signing tool does
// by default (over the BLAKE2b-512 digest) and over the data itself.
#include <benchmark/benchmark.h>

#include <string>

#include "qv/crypto.h"
#include "qv/testing/fake_updates.h"

namespace {

void verify_package(benchmark::State& state, const char* algorithm) {
  const std::string package(50u * 1000 * 1000, '\x5a');
  qv::testing::Signer signer;
  qv::testing::Signer::SigOptions options;
  options.algorithm = algorithm;
  const std::string signature = qv::crypto::base64_encode(signer.signature_text(package, options));
  const auto key = qv::crypto::parse_public_key(signer.public_key_text());
  for (auto _ : state) {
    auto parsed = qv::crypto::parse_signature_base64(signature);
    auto ok = qv::crypto::verify(*key, *parsed, package);
    if (!ok) state.SkipWithError("signature did not hold");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(package.size()));
}

void BM_VerifyPackage50MBPrehashed(benchmark::State& state) {
  verify_package(state, "ED");
}
BENCHMARK(BM_VerifyPackage50MBPrehashed)->Unit(benchmark::kMillisecond);

void BM_VerifyPackage50MBPlain(benchmark::State& state) {
  verify_package(state, "Ed");
}
BENCHMARK(BM_VerifyPackage50MBPlain)->Unit(benchmark::kMillisecond);

}  // namespace
