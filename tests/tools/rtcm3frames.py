"""RTCM 3 framing for the test tools: CRC-24Q, frame scan, bit fields."""

FRAME_PREAMBLE = 0xD3
CRC24Q_POLY = 0x1864CFB


def crc24q(data):
    crc = 0
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= CRC24Q_POLY
    return crc & 0xFFFFFF


def frames(buf):
    """Yields (start, end) of every frame whose CRC holds; other bytes are passed over one by one.
    A frame cut off by the end of the buffer ends the scan."""
    i = 0
    while i + 6 <= len(buf):
        if buf[i] != FRAME_PREAMBLE:
            i += 1
            continue
        length = ((buf[i + 1] & 0x03) << 8) | buf[i + 2]
        end = i + 6 + length
        if end > len(buf):
            return
        if crc24q(buf[i:end - 3]) == int.from_bytes(buf[end - 3:end], 'big'):
            yield i, end
            i = end
        else:
            i += 1


def field(payload, pos, width):
    """Unsigned field of width bits at bit pos of the payload (MSB first); None past its end."""
    if (pos + width + 7) // 8 > len(payload):
        return None
    value = 0
    for k in range(pos, pos + width):
        value = (value << 1) | ((payload[k >> 3] >> (7 - (k & 7))) & 1)
    return value


def set_field(payload, pos, width, value):
    for k in range(width):
        bit = (value >> (width - 1 - k)) & 1
        byte, shift = (pos + k) >> 3, 7 - ((pos + k) & 7)
        payload[byte] = (payload[byte] & ~(1 << shift)) | (bit << shift)
