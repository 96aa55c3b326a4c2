#!/usr/bin/env python3
"""Writes small valid inputs for the fuzz targets into <folder>/safetensors, blob-file, mil-program."""
import argparse
import json
import os
import struct


def safetensors(header, data):
    text = json.dumps(header).encode()
    return struct.pack("<Q", len(text)) + text + data


def blob_file(blobs):
    out = bytearray(64)
    for code, data in blobs:
        record = len(out)
        out += struct.pack("<IIQQ", 0xDEADBEEF, code, len(data), record + 64) + bytes(40)
        out += data + bytes((64 - len(data) % 64) % 64)
    out[0:8] = struct.pack("<II", len(blobs), 2)
    return bytes(out)


def blobfile(argument, dtype, dims, offset):
    return (f'{argument} = tensor<{dtype}, [{dims}]>(BLOBFILE(path = tensor<string, []>('
            f'"@model_path/weights/weight.bin"), offset = tensor<uint64, []>({offset})))')


def main(folder):
    seeds = {
        "safetensors": [
            safetensors({"__metadata__": {"format": "pt"},
                         "a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]},
                         "b": {"dtype": "F16", "shape": [2, 1], "data_offsets": [8, 12]},
                         "c": {"dtype": "BF16", "shape": [], "data_offsets": [12, 14]}},
                        struct.pack("<ff", 1.5, -2.0) + struct.pack("<HHH", 0x3C00, 0x7C00, 0x3F80)),
            safetensors({"x": {"dtype": "F64", "shape": [1], "data_offsets": [0, 8]}}, bytes(8)),
        ],
        "blob-file": [
            blob_file([(1, struct.pack("<HHH", 0x3C00, 0xC000, 1)), (3, bytes(range(70))), (2, bytes(8))]),
            blob_file([]),
        ],
        "mil-program": [
            ("program(1.0)\n{\n  tensor<fp16, [2, 2]> w = const()[name = tensor<string, []>(\"w\"), "
             + blobfile("val", "fp16", "2, 2", 64) + "];\n"
             "  tensor<fp16, [8]> p = constexpr_lut_to_dense()[" + blobfile("indices", "uint8", "1", 128)
             + ", " + blobfile("lut", "fp16", "2", 192) + "];\n"
             "  tensor<fp16, [8]> s = constexpr_sparse_to_dense()[" + blobfile("mask", "uint8", "1", 256)
             + ", " + blobfile("nonzero_data", "fp16", "3", 320) + "];\n}\n").encode(),
        ],
    }
    for kind, inputs in seeds.items():
        os.makedirs(os.path.join(folder, kind), exist_ok=True)
        for i, data in enumerate(inputs):
            with open(os.path.join(folder, kind, f"seed-{i}"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder", help="where the seed folders are written (created when missing)")
    main(parser.parse_args().folder)
