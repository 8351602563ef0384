// Texts of candlePatterns. Chinese only so far: the table is the Chinese one until its
// English side is written (then bilingual(zh, en) as the others are).

export const candlePatternsTexts = {
  dojiP: "十",
  dojiP2: "Doji / 十字星",
  hammerP: "锤",
  hammerP2: "Hammer / 锤子线",
  hangingManP: "吊",
  hangingManP2: "Hanging Man / 上吊线",
  invertedHammerP: "倒锤",
  invertedHammerP2: "Inverted Hammer / 倒锤线",
  shootingStarP: "射",
  shootingStarP2: "Shooting Star / 射击之星",
  bullMarubozuP: "阳秃",
  bullMarubozuP2: "Bullish Marubozu / 光头阳线",
  bearMarubozuP: "阴秃",
  bearMarubozuP2: "Bearish Marubozu / 光头阴线",
  bullEngulfingP: "阳吞",
  bullEngulfingP2: "Bullish Engulfing / 看涨吞没",
  bearEngulfingP: "阴吞",
  bearEngulfingP2: "Bearish Engulfing / 看跌吞没",
  piercingP: "刺透",
  piercingP2: "Piercing / 刺透形态",
  darkCloudP: "乌云",
  darkCloudP2: "Dark Cloud Cover / 乌云盖顶",
};
