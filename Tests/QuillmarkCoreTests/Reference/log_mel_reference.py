"""Independent float64 log-mel spectrogram for the engine's tests.

usage: log_mel_reference.py SAMPLES.f32 MELS OUTPUT.f32
Reads 16 kHz float32 samples, writes the [3000, MELS] log-mel spectrogram as float32.
"""
import sys

import numpy as np


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    linear = f * 3.0 / 200.0
    log = 15.0 + np.log(np.maximum(f, 1e-300) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(f >= 1000.0, log, linear)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    linear = m * 200.0 / 3.0
    log = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
    return np.where(m >= 15.0, log, linear)


def mel_filters(mels, n_fft=400, rate=16000):
    freqs = np.linspace(0, rate / 2, n_fft // 2 + 1)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(rate / 2), mels + 2))
    widths = np.diff(edges)
    ramps = edges[:, None] - freqs[None, :]
    weights = np.zeros((mels, freqs.size))
    for j in range(mels):
        lower = -ramps[j] / widths[j]
        upper = ramps[j + 2] / widths[j + 1]
        weights[j] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (edges[2:mels + 2] - edges[:mels]))[:, None]
    return weights  # [mels, bins]


def log_mel(samples, mels):
    x = np.zeros(480000, dtype=np.float64)
    n = min(samples.size, 480000)
    x[:n] = samples[:n]
    x = np.pad(x, 200, mode="reflect")
    frames = np.lib.stride_tricks.sliding_window_view(x, 400)[::160]
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    power = np.abs(np.fft.rfft(frames * window, axis=-1)) ** 2
    power = power[:-1]
    energy = power @ mel_filters(mels).T
    logs = np.log10(np.maximum(energy, 1e-10))
    logs = np.maximum(logs, logs.max() - 8.0)
    return (logs + 4.0) / 4.0


def main():
    samples = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
    result = log_mel(samples, int(sys.argv[2]))
    assert result.shape == (3000, int(sys.argv[2])), result.shape
    result.astype(np.float32).tofile(sys.argv[3])


if __name__ == "__main__":
    main()
