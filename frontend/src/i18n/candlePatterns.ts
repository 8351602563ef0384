// Texts of the chart's candle patterns: each pattern's short mark and its full name. Chinese only so
// far: the table is the Chinese one until its English side is written (then bilingual(zh, en) as the
// others are).

export const candlePatternsTexts = {
  dojiMark: "十",
  dojiName: "Doji / 十字星",
  hammerMark: "锤",
  hammerName: "Hammer / 锤子线",
  hangingManMark: "吊",
  hangingManName: "Hanging Man / 上吊线",
  invertedHammerMark: "倒锤",
  invertedHammerName: "Inverted Hammer / 倒锤线",
  shootingStarMark: "射",
  shootingStarName: "Shooting Star / 射击之星",
  bullMarubozuMark: "阳秃",
  bullMarubozuName: "Bullish Marubozu / 光头阳线",
  bearMarubozuMark: "阴秃",
  bearMarubozuName: "Bearish Marubozu / 光头阴线",
  bullEngulfingMark: "阳吞",
  bullEngulfingName: "Bullish Engulfing / 看涨吞没",
  bearEngulfingMark: "阴吞",
  bearEngulfingName: "Bearish Engulfing / 看跌吞没",
  piercingMark: "刺透",
  piercingName: "Piercing / 刺透形态",
  darkCloudMark: "乌云",
  darkCloudName: "Dark Cloud Cover / 乌云盖顶",
};
