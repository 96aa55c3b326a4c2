"""Reference Whisper forward pass in a few lines of PyTorch, for the engine's tests.

usage: whisper_forward_reference.py CHECKPOINT_FOLDER FEATURES.f32 B FRAMES IDS.i64 L LOGITS.f32
Reads config.json and model.safetensors (parsed here, not with the engine's reader), the features
[B, FRAMES, mels] as float32 and the ids [B, L] as int64; writes the logits [B, L, vocab] as float32.
"""
import json
import math
import struct
import sys

import numpy as np
import torch
import torch.nn.functional as F

TYPES = {"F32": np.float32, "F16": np.float16, "F64": np.float64}


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + length])
    base = 8 + length
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        array = np.frombuffer(data[base + begin:base + end], dtype=TYPES[entry["dtype"]])
        tensors[name] = torch.from_numpy(array.astype(np.float32).reshape(entry["shape"]))
    return tensors


def attention(w, prefix, x, source, heads, causal):
    b, length, d = x.shape
    k = d // heads
    q = F.linear(x, w[prefix + ".q_proj.weight"], w[prefix + ".q_proj.bias"])
    key = F.linear(source, w[prefix + ".k_proj.weight"])
    v = F.linear(source, w[prefix + ".v_proj.weight"], w[prefix + ".v_proj.bias"])
    split = lambda t: t.view(b, t.shape[1], heads, k).transpose(1, 2)
    q, key, v = split(q), split(key), split(v)
    scores = (q @ key.transpose(-1, -2)) / math.sqrt(k)
    if causal:
        mask = torch.ones(length, length, dtype=torch.bool).triu(1)
        scores = scores.masked_fill(mask, float("-inf"))
    o = (scores.softmax(-1) @ v).transpose(1, 2).reshape(b, length, d)
    return F.linear(o, w[prefix + ".out_proj.weight"], w[prefix + ".out_proj.bias"])


def norm(w, prefix, x):
    return F.layer_norm(x, (x.shape[-1],), w[prefix + ".weight"], w[prefix + ".bias"], 1e-5)


def feed_forward(w, prefix, x):
    h = F.gelu(F.linear(x, w[prefix + ".fc1.weight"], w[prefix + ".fc1.bias"]))
    return F.linear(h, w[prefix + ".fc2.weight"], w[prefix + ".fc2.bias"])


def forward(config, w, features, ids):
    x = F.gelu(F.conv1d(features.transpose(1, 2), w["model.encoder.conv1.weight"], w["model.encoder.conv1.bias"],
                        padding=1))
    x = F.gelu(F.conv1d(x, w["model.encoder.conv2.weight"], w["model.encoder.conv2.bias"], stride=2, padding=1))
    x = x.transpose(1, 2)
    x = x + w["model.encoder.embed_positions.weight"][:x.shape[1]]
    for i in range(config["encoder_layers"]):
        p = f"model.encoder.layers.{i}"
        a = norm(w, p + ".self_attn_layer_norm", x)
        x = x + attention(w, p + ".self_attn", a, a, config["encoder_attention_heads"], False)
        x = x + feed_forward(w, p, norm(w, p + ".final_layer_norm", x))
    audio = norm(w, "model.encoder.layer_norm", x)

    tokens = w["model.decoder.embed_tokens.weight"]
    y = tokens[ids] + w["model.decoder.embed_positions.weight"][:ids.shape[1]]
    heads = config["decoder_attention_heads"]
    for j in range(config["decoder_layers"]):
        p = f"model.decoder.layers.{j}"
        a = norm(w, p + ".self_attn_layer_norm", y)
        y = y + attention(w, p + ".self_attn", a, a, heads, True)
        y = y + attention(w, p + ".encoder_attn", norm(w, p + ".encoder_attn_layer_norm", y), audio, heads, False)
        y = y + feed_forward(w, p, norm(w, p + ".final_layer_norm", y))
    return norm(w, "model.decoder.layer_norm", y) @ tokens.T


def main():
    folder, features_path, batch, frames, ids_path, length, output = sys.argv[1:8]
    with open(folder + "/config.json") as f:
        config = json.load(f)
    w = read_safetensors(folder + "/model.safetensors")
    batch, frames, length = int(batch), int(frames), int(length)
    features = torch.from_numpy(np.fromfile(features_path, dtype=np.float32).reshape(batch, frames, -1))
    ids = torch.from_numpy(np.fromfile(ids_path, dtype=np.int64).reshape(batch, length))
    with torch.no_grad():
        logits = forward(config, w, features, ids)
    logits.numpy().astype(np.float32).tofile(output)


if __name__ == "__main__":
    main()
