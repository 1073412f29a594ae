import QtQuick

// A short history of audio levels (0…1, oldest first) as a mirrored, smoothed waveform around a
// dashed centre line.
Canvas {
    id: waveform
    objectName: "levelWaveform"

    property var samples: []
    property color color: "white"

    implicitWidth: 52
    implicitHeight: 16
    Accessible.ignored: true
    renderStrategy: Canvas.Immediate

    // Clamped to 0…1; a sample that is not a number is silence. Fewer than two: a flat line.
    function normalizedSamples(values: var): var {
        const result = []
        for (let i = 0; i < (values ? values.length : 0); ++i) {
            const value = Number(values[i])
            result.push(isNaN(value) ? 0 : Math.min(Math.max(value, 0), 1))
        }
        return result.length < 2 ? [0, 0] : result
    }

    // The upper and lower outline for a canvas of `w` × `h`.
    function outline(values: var, w: real, h: real): var {
        const levels = waveform.normalizedSamples(values)
        const step = w / (levels.length - 1)
        const mid = h * 0.5
        const amplitude = Math.max(mid - 1, 0)
        const upper = []
        const lower = []
        for (let i = 0; i < levels.length; ++i) {
            upper.push(Qt.point(step * i, mid - amplitude * levels[i]))
            lower.push(Qt.point(step * i, mid + amplitude * levels[i]))
        }
        return {
            "mid": mid,
            "amplitude": amplitude,
            "upper": upper,
            "lower": lower
        }
    }

    function smoothPath(ctx: var, points: var) {
        ctx.beginPath()
        ctx.moveTo(points[0].x, points[0].y)
        for (let i = 1; i < points.length; ++i) {
            const previous = points[i - 1]
            ctx.quadraticCurveTo(previous.x, previous.y, (previous.x + points[i].x) / 2,
                                 (previous.y + points[i].y) / 2)
        }
        const last = points[points.length - 1]
        ctx.quadraticCurveTo(last.x, last.y, last.x, last.y)
    }

    onSamplesChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const shape = waveform.outline(waveform.samples, width, height)
        ctx.strokeStyle = waveform.color
        ctx.fillStyle = waveform.color

        ctx.globalAlpha = 0.2
        ctx.lineWidth = 0.5
        ctx.lineCap = "butt"
        ctx.lineJoin = "miter"
        ctx.miterLimit = 10
        // Dashes of 1.5 with gaps of 2.5, drawn out so that no pen-width scaling applies.
        ctx.beginPath()
        for (let x = 0; x < width; x += 4) {
            ctx.moveTo(x, shape.mid)
            ctx.lineTo(Math.min(x + 1.5, width), shape.mid)
        }
        ctx.stroke()

        ctx.globalAlpha = 0.14
        ctx.beginPath()
        ctx.moveTo(shape.upper[0].x, shape.upper[0].y)
        for (let i = 1; i < shape.upper.length; ++i)
            ctx.lineTo(shape.upper[i].x, shape.upper[i].y)
        for (let j = shape.lower.length - 1; j >= 0; --j)
            ctx.lineTo(shape.lower[j].x, shape.lower[j].y)
        ctx.closePath()
        ctx.fillRule = Qt.WindingFill
        ctx.fill()

        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        ctx.globalAlpha = 1
        ctx.lineWidth = 1.15
        waveform.smoothPath(ctx, shape.upper)
        ctx.stroke()

        ctx.globalAlpha = 0.58
        ctx.lineWidth = 0.85
        waveform.smoothPath(ctx, shape.lower)
        ctx.stroke()
    }
}
