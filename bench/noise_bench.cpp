// SPDX-License-Identifier: Apache-2.0
// Sealing and opening through NoiseCipherState next to libsodium called
// directly on the same buffers, and the responder's handshake rate.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>

#include "noise/noise_cipher_state.h"
#include "noise/noise_handshake.h"
#include "noise/noise_initiator.h"

namespace kelomar {
namespace {

constexpr std::size_t kTag = NoiseCipherState::kTagSize;
// Sealing and opening sides share this key, in the wrapper and raw benchmarks alike, so a message
// sealed by one can be opened by the other.
const Bytes kKey(32, 0x42);

NoiseCipherState cipher() {
    return NoiseCipherState(SecretBytes::copyOf(kKey));
}

// Lays the counter out little-endian after four zero bytes: 258 (0x0102) gives nonce[4] = 2,
// nonce[5] = 1 and zeros elsewhere. OpenRaw depends on this matching the layout NoiseCipherState
// seals with, or the tag check would fail.
NoiseCipherState::Nonce nonceFor(std::uint64_t counter) {
    NoiseCipherState::Nonce nonce{};
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return nonce;
}

void SealWrapper(benchmark::State& state) {
    const Bytes plaintext(state.range(0), 0x17);
    Bytes out(plaintext.size() + kTag);
    NoiseCipherState sender = cipher();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sender.encryptInto(plaintext, {}, out));
        // Makes the compiler treat the sealed bytes as observed, so it cannot drop the writes to
        // the reused buffer.
        benchmark::ClobberMemory();
    }
    // Counts plaintext only, leaving out the tag, so the wrapper and raw rates compare directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Differs from SealWrapper in getting a new result buffer on every call, so the gap between the
// two shows what that costs.
void SealWrapperAllocating(benchmark::State& state) {
    const Bytes plaintext(state.range(0), 0x17);
    NoiseCipherState sender = cipher();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sender.encrypt(plaintext, {}));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void SealRaw(benchmark::State& state) {
    const Bytes plaintext(state.range(0), 0x17);
    Bytes out(plaintext.size() + kTag);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        const NoiseCipherState::Nonce nonce = nonceFor(counter++);
        // The detached form takes the tag's address separately; pointing it just past the
        // ciphertext gives one contiguous message. The null arguments stand for no tag length
        // output, no additional data and the unused secret nonce.
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(
            out.data(), out.data() + plaintext.size(), nullptr, plaintext.data(), plaintext.size(),
            nullptr, 0, nullptr, nonce.data(), kKey.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Opening needs a message sealed under the counter in use, so every
// iteration opens the same message at counter 0, from a fresh copy.
Bytes sealedAtZero(std::size_t size) {
    NoiseCipherState sender = cipher();
    return sender.encrypt(Bytes(size, 0x17), {});
}

void OpenWrapper(benchmark::State& state) {
    const Bytes message = sealedAtZero(state.range(0));
    Bytes work(message.size());
    NoiseCipherState receiver = cipher();
    for (auto _ : state) {
        // Opening overwrites its input, so the sealed bytes must be restored each time. OpenRaw
        // makes the same copy, which keeps the two comparable.
        std::copy(message.begin(), message.end(), work.begin());
        receiver.setNonce(0);
        benchmark::DoNotOptimize(receiver.decryptInPlace(work, {}));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenRaw(benchmark::State& state) {
    const Bytes message = sealedAtZero(state.range(0));
    Bytes work(message.size());
    // The tag sits at the end: a 1,040-byte message has a 1,024-byte body and a 16-byte tag.
    const std::size_t body = message.size() - kTag;
    const NoiseCipherState::Nonce nonce = nonceFor(0);
    for (auto _ : state) {
        std::copy(message.begin(), message.end(), work.begin());
        benchmark::DoNotOptimize(crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            work.data(), nullptr, work.data(), body, work.data() + body, nullptr, 0, nonce.data(),
            kKey.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The client's hello is written once, outside the timing, and replayed to a new responder each
// iteration. The measured time therefore includes cloning the key and copying the psk.
void ResponderHandshake(benchmark::State& state) {
    const X25519PrivateKey agentKey = X25519PrivateKey::generate();
    const SecretBytes psk = SecretBytes::copyOf(Bytes(32, 7));
    NoiseInitiator client(X25519PrivateKey::generate(), agentKey.publicKey(),
                          SecretBytes::copyOf(psk));
    const Bytes message1 = client.writeHello(toBytes(R"({"device":"iPhone"})"));
    const Bytes serverHello = toBytes(R"({"displays":[{"x":0,"y":0,"width":1512,"height":982}]})");
    for (auto _ : state) {
        NoiseHandshake agent(agentKey.clone(), SecretBytes::copyOf(psk));
        benchmark::DoNotOptimize(agent.readHello(message1));
        benchmark::DoNotOptimize(agent.writeServerHello(serverHello));
    }
    state.SetItemsProcessed(state.iterations());
}

// 65,519 bytes plus the 16-byte tag make 65,535, the largest Noise message.
BENCHMARK(SealWrapper)->Arg(65'519)->Arg(1024);
BENCHMARK(SealRaw)->Arg(65'519)->Arg(1024);
BENCHMARK(SealWrapperAllocating)->Arg(65'519)->Arg(1024);
BENCHMARK(OpenWrapper)->Arg(65'519)->Arg(1024);
BENCHMARK(OpenRaw)->Arg(65'519)->Arg(1024);
BENCHMARK(ResponderHandshake);

}  // namespace
}  // namespace kelomar

BENCHMARK_MAIN();
